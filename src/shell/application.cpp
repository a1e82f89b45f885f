/*
 * Carries the application from building through start to exit, and passes calls and events between
 * pages and the program. Builder::build merges the commands and sets up the plug-ins, start
 * reports ready, begin_exit announces the exit and finish closes the run. The handles and the
 * Application share one AppCore. Its window map belongs to the user-interface thread, so work from
 * other threads is posted there, and only the label set is read under a mutex.
 */
#include "shell/application.h"

#include <fmt/format.h>

#include "shell/app_core.h"
#include "shell/bridge_protocol.h"
#include "shell/builtin_commands.h"

namespace quillory::shell {
namespace detail {

std::string AppCore::answer_bridge_message(Window& window, std::string_view text) {
  auto call = parse_bridge_call(text);
  if (!call) return encode_failure(call.error());
  // Judged by what the shell knows of the page: the document shown and, during a navigation, the
  // address it is heading to. Both must be allowed.
  const std::string shown = window.committed_uri();
  // Either address being refused stops the call before dispatch. With both allowed the weaker
  // access counts: a local page heading to a remote address is dispatched as remote.
  const PageAccess shown_access = judge_page(config.access, shown);
  const PageAccess heading_access = judge_page(config.access, window.uri());
  if (shown_access == PageAccess::none || heading_access == PageAccess::none) {
    return encode_failure(refusal_text(call->command, shown));
  }
  const AppHandle app = handle();
  const CommandContext context{
      .app = app,
      .window = window,
      .args = call->args,
      .access = shown_access == PageAccess::local && heading_access == PageAccess::local ? PageAccess::local
                                                                                         : PageAccess::remote,
  };
  auto result = dispatch_command(commands, call->command, context);
  return result ? encode_success(*result) : encode_failure(result.error());
}

void AppCore::window_destroyed(Window& window) {
  {
    // The label goes first, so has_window on another thread stops reporting the window before it
    // leaves the map. The lock covers just the set, not the calls that follow.
    std::lock_guard lock(labels_mutex);
    labels.erase(window.label());
  }
  auto found = windows.find(window.label());
  if (found != windows.end()) {
    // Ownership moves to the closed list before the erase, because erasing the entry with its
    // pointer still inside would delete the window in the middle of its own destruction.
    closed_windows.push_back(std::move(found->second));
    windows.erase(found);
    delete_closed_windows();
  }
  if (windows.empty()) begin_exit();
}

Window* AppCore::keep_window(std::unique_ptr<Window> window) {
  // Taken before the move below empties the unique_ptr; the window itself stays where it is on the
  // heap.
  Window* kept = window.get();
  {
    std::lock_guard lock(labels_mutex);
    labels.insert(kept->label());
  }
  windows.emplace(kept->label(), std::move(window));
  return kept;
}

void AppCore::begin_exit(int status) {
  // The first request wins: after begin_exit(1), the begin_exit() that follows from the last
  // window closing leaves the status at 1. The flag is set before the callbacks run, so one that
  // asks for an exit again returns here.
  if (exit_requested) return;
  exit_requested = true;
  exit_status = status;
  const AppHandle app = handle();
  // Last plug-in first, so a plug-in hears of the exit before those set up ahead of it.
  for (auto plugin = plugins.rbegin(); plugin != plugins.rend(); ++plugin) {
    if (plugin->on_exit_requested) plugin->on_exit_requested(app);
  }
  if (on_event) on_event(app, RunEvent::exit_requested);
  wake_loop();
}

}  // namespace detail

using detail::AppCore;

// -------------------------------------------------------------------------------------------------------
// AppHandle

const AppInfo& AppHandle::info() const { return core_->config.info; }

const AccessPolicy& AppHandle::access() const { return core_->config.access; }

bool AppHandle::has_window(std::string_view label) const {
  std::lock_guard lock(core_->labels_mutex);
  return core_->labels.contains(label);
}

Status AppHandle::emit(std::string_view event, const Json& payload) const {
  // Encoded once for all windows, on the calling thread. The task runs later, so it owns copies of
  // the event name and text rather than views into the caller's data.
  std::string encoded = encode_event(event, payload);
  return run_on_ui([event = std::string(event), encoded = std::move(encoded)](const AppHandle& app) {
    // Works on a copied list of pointers, so a change to the window map during delivery does not
    // invalidate the loop.
    for (Window* window : app.windows()) {
      if (!window->listens_to(event)) continue;
      // Uses the same two-address test as answer_bridge_message, so a page refused commands gets
      // no events either.
      const std::string& shown = window->committed_uri();
      if (judge_page(app.access(), shown) == PageAccess::none ||
          judge_page(app.access(), window->uri()) == PageAccess::none) {
        continue;
      }
      window->deliver_event(encoded, origin_of(shown));
    }
  });
}

void AppHandle::request_exit(int status) const {
  // A failed post is ignored on purpose: it means the application has ended, and there is nothing
  // left to exit.
  [[maybe_unused]] auto posted = run_on_ui([status](const AppHandle& app) { app.core_->begin_exit(status); });
}

Window* AppHandle::window(std::string_view label) const {
  const auto found = core_->windows.find(label);
  return found != core_->windows.end() ? found->second.get() : nullptr;
}

std::vector<Window*> AppHandle::windows() const {
  std::vector<Window*> all;
  for (const auto& [label, window] : core_->windows) all.push_back(window.get());
  return all;
}

// -------------------------------------------------------------------------------------------------------
// Application

Application::Application(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
Application::Application(Application&&) noexcept = default;
Application& Application::operator=(Application&&) noexcept = default;
Application::~Application() = default;

AppHandle Application::handle() const { return core_->handle(); }

void Application::start(RunEventCallback on_event) {
  auto& core = *core_;
  if (core.started) return;
  // A second start returns above without replacing the callback. The callback is stored before the
  // platform starts, since begin_exit reports through it.
  core.started = true;
  core.on_event = std::move(on_event);
  core.start_platform();

  const AppHandle app = handle();
  if (core.setup) core.setup(app);
  if (core.on_event) core.on_event(app, RunEvent::ready);
}

bool Application::exit_requested() const { return core_->exit_requested; }

void Application::finish() {
  auto& core = *core_;
  if (core.finished) return;
  core.finished = true;
  const AppHandle app = handle();
  if (core.on_event) core.on_event(app, RunEvent::exit);
  // Set between the exit event and the plug-ins' handlers, so on_exit runs with the application
  // already marked as ended.
  core.ended = true;
  for (auto plugin = core.plugins.rbegin(); plugin != core.plugins.rend(); ++plugin) {
    if (plugin->on_exit) plugin->on_exit(app);
  }
}

// -------------------------------------------------------------------------------------------------------
// Builder

Builder::Builder() = default;

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

Builder& Builder::commands(CommandTable table) {
  // Among tables given to the builder, a later handler replaces an earlier one of the same name
  // without an error.
  for (auto& [name, handler] : table) commands_.insert_or_assign(name, std::move(handler));
  return *this;
}

Result<std::optional<Application>> Builder::build(ShellConfig config) {
  auto core = std::make_shared<AppCore>();
  core->config = std::move(config);
  core->commands = builtin_commands();
  for (auto& [name, handler] : commands_) {
    // emplace never overwrites, so a name that a built-in command already has fails the build.
    if (!core->commands.emplace(name, std::move(handler)).second) {
      return fail(fmt::format("the command {} is defined twice", name));
    }
  }
  core->setup = std::move(setup_);
  core->prepare();

  const AppHandle app(core);
  for (auto& plugin : plugins_) {
    auto started = plugin.setup(app);
    if (!started) return fail(started.error());
    // Kept only once its setup has succeeded, so exit handlers run just for plug-ins that were set
    // up. The one that answers end_process is kept too, and its on_exit is the first to run below.
    core->plugins.push_back(std::move(plugin));
    if (*started == PluginStart::end_process) {
      // Release what the plug-ins set up so far; no window, loop or setup step ever ran.
      for (auto done = core->plugins.rbegin(); done != core->plugins.rend(); ++done) {
        if (done->on_exit) done->on_exit(app);
      }
      core->ended = true;
      return std::optional<Application>();
    }
  }
  return std::optional<Application>(Application(std::move(core)));
}

}  // namespace quillory::shell
