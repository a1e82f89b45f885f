#include "shell/application.h"

#include <glib-unix.h>
#include <signal.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/logging.h"
#include "shell/asset_scheme.h"
#include "shell/bridge_protocol.h"
#include "shell/builtin_commands.h"
#include "shell/color_scheme.h"
#include "shell/gobject_ref.h"

namespace quillory::shell {
namespace detail {

struct AppCore : std::enable_shared_from_this<AppCore> {
  ShellConfig config;
  CommandTable commands;
  std::vector<Plugin> plugins;  // those that have been set up, in order
  SetupStep setup;
  RunEventCallback on_event;

  GObjectRef<GtkApplication> gtk_app;
  bool gtk_ready = false;
  GObjectRef<WebKitWebContext> web_context;
  GObjectRef<WebKitNetworkSession> network_session;
  std::unique_ptr<DownloadSaver> downloads;

  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  std::vector<std::unique_ptr<Window>> closed_windows;  // deleted once their destroy signal is over

  mutable std::mutex labels_mutex;
  std::set<std::string, std::less<>> labels;  // mirrors `windows` for other threads

  std::atomic<bool> ended{false};
  bool started = false;
  bool exit_requested = false;
  int exit_status = 0;
  bool finished = false;
  std::vector<guint> signal_sources;

  ~AppCore() {
    for (const guint source : signal_sources) g_source_remove(source);
    windows.clear();
    closed_windows.clear();
    downloads.reset();
    // The members go next, the network session first and the GTK application last.
  }

  AppHandle handle() { return AppHandle(shared_from_this()); }

  void ensure_web_context() {
    if (web_context) return;
    web_context.reset(webkit_web_context_new());
    register_asset_scheme(web_context.get(), config.assets);
    if (config.website_data) {
      network_session.reset(
          webkit_network_session_new(config.website_data->data.c_str(), config.website_data->cache.c_str()));
    } else {
      network_session.reset(webkit_network_session_new_ephemeral());
    }
    downloads = std::make_unique<DownloadSaver>(network_session.get(), config.downloads);
  }

  std::string answer_bridge_message(Window& window, std::string_view text) {
    auto call = parse_bridge_call(text);
    if (!call) return encode_failure(call.error());
    // Judged by what the shell knows of the page: the document shown and, during a navigation, the
    // address it is heading to. Both must be allowed.
    const std::string shown = window.committed_uri();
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

  void window_destroyed(Window& window) {
    {
      std::lock_guard lock(labels_mutex);
      labels.erase(window.label());
    }
    auto found = windows.find(window.label());
    if (found != windows.end()) {
      closed_windows.push_back(std::move(found->second));
      windows.erase(found);
      g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          [](gpointer data) -> gboolean {
            if (auto core = static_cast<std::weak_ptr<AppCore>*>(data)->lock()) core->closed_windows.clear();
            return G_SOURCE_REMOVE;
          },
          new std::weak_ptr<AppCore>(weak_from_this()),
          [](gpointer data) { delete static_cast<std::weak_ptr<AppCore>*>(data); });
    }
    if (windows.empty()) begin_exit();
  }

  void begin_exit(int status = 0) {
    if (exit_requested) return;
    exit_requested = true;
    exit_status = status;
    if (on_event) on_event(handle(), RunEvent::exit_requested);
    g_main_context_wakeup(nullptr);
  }

  void watch_termination_signals() {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
      signal_sources.push_back(g_unix_signal_add(
          signal_number,
          [](gpointer data) -> gboolean {
            static_cast<AppCore*>(data)->begin_exit();
            return G_SOURCE_CONTINUE;
          },
          this));
    }
  }
};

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

Status AppHandle::run_on_ui(std::function<void(const AppHandle& app)> task) const {
  if (core_->ended) return fail("the application has ended");
  using Payload = std::pair<std::shared_ptr<AppCore>, std::function<void(const AppHandle&)>>;
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* payload = static_cast<Payload*>(data);
        if (!payload->first->ended) payload->second(AppHandle(payload->first));
        return G_SOURCE_REMOVE;
      },
      new Payload(core_, std::move(task)), [](gpointer data) { delete static_cast<Payload*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
  return {};
}

Status AppHandle::emit(std::string_view event, const Json& payload) const {
  std::string encoded = encode_event(event, payload);
  return run_on_ui([event = std::string(event), encoded = std::move(encoded)](const AppHandle& app) {
    for (Window* window : app.windows()) {
      if (!window->listens_to(event)) continue;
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
  [[maybe_unused]] auto posted = run_on_ui([status](const AppHandle& app) { app.core_->begin_exit(status); });
}

Result<Window*> AppHandle::create_window(const WindowOptions& options) const {
  auto& core = *core_;
  if (!core.gtk_ready) return fail("no display to open windows on");
  if (core.windows.contains(options.label)) return fail(fmt::format("a window labelled {} already exists", options.label));
  core.ensure_web_context();
  AppCore* raw = core_.get();
  auto window = Window::create(
      options, WindowServices{
                   .web_context = core.web_context.get(),
                   .network_session = core.network_session.get(),
                   .on_bridge_message = [raw](Window& w, std::string_view text) { return raw->answer_bridge_message(w, text); },
                   .on_destroyed = [raw](Window& w) { raw->window_destroyed(w); },
                   .navigation = {.own_pages = core.config.access, .open_externally = core.config.open_externally},
               });
  Window* created = window.get();
  if (core.gtk_app) gtk_window_set_application(created->gtk_window(), core.gtk_app.get());
  core.windows.emplace(options.label, std::move(window));
  {
    std::lock_guard lock(core.labels_mutex);
    core.labels.insert(options.label);
  }
  gtk_window_present(created->gtk_window());
  return created;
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
  core.started = true;
  core.on_event = std::move(on_event);

  static std::once_flag named;
  std::call_once(named, [&] {
    // The program name becomes the window class, which desktop entries are matched by.
    if (!core.config.application_id.empty() && g_get_prgname() == nullptr) {
      g_set_prgname(core.config.application_id.c_str());
    }
    g_set_application_name(core.config.info.name.c_str());
  });
  // Without a display the application still runs, only without windows.
  core.gtk_ready = gtk_init_check();
  if (core.gtk_ready) follow_desktop_color_scheme();
  if (core.gtk_ready && core.gtk_app) {
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(core.gtk_app.get()), nullptr, &error)) {
      logs::shell().warn("could not register the application: {}", error->message);
      g_error_free(error);
    }
  }
  core.watch_termination_signals();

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
  core.ended = true;
  for (auto plugin = core.plugins.rbegin(); plugin != core.plugins.rend(); ++plugin) {
    if (plugin->on_exit) plugin->on_exit(app);
  }
}

int Application::run(RunEventCallback on_event) {
  start(std::move(on_event));
  while (!core_->exit_requested) g_main_context_iteration(nullptr, TRUE);
  finish();
  return core_->exit_status;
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
  for (auto& [name, handler] : table) commands_.insert_or_assign(name, std::move(handler));
  return *this;
}

Result<std::optional<Application>> Builder::build(ShellConfig config) {
  auto core = std::make_shared<AppCore>();
  core->config = std::move(config);
  core->commands = builtin_commands();
  for (auto& [name, handler] : commands_) {
    if (!core->commands.emplace(name, std::move(handler)).second) {
      return fail(fmt::format("the command {} is defined twice", name));
    }
  }
  core->setup = std::move(setup_);
  if (!core->config.application_id.empty()) {
    // Non-unique: whether another instance runs is the single-instance guard's decision, not GTK's.
    core->gtk_app.reset(gtk_application_new(core->config.application_id.c_str(), G_APPLICATION_NON_UNIQUE));
  }

  const AppHandle app(core);
  for (auto& plugin : plugins_) {
    auto started = plugin.setup(app);
    if (!started) return fail(started.error());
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
