/*
 * Runs the application on GTK and GLib's default main context. Application::run starts the core,
 * iterates that context until an exit is requested, then finishes and returns the exit status.
 * Tasks, deferred window deletion and termination signals all enter as sources on the same
 * context. The web context, network session and download saver are made with the first window,
 * which needs the display check in start_platform to have succeeded.
 */
#include "shell/application.h"

#include <glib-unix.h>
#include <signal.h>

#include <fmt/format.h>

#include "base/logging.h"
#include "shell/app_core.h"
#include "shell/asset_scheme.h"
#include "shell/color_scheme.h"

namespace quillory::shell {
namespace detail {

// The signal sources hold a bare pointer to this core, so they go before anything they could
// reach. The download saver was built on a bare session pointer and is dropped while the session
// still exists.
AppCore::~AppCore() {
  for (const guint source : signal_sources) g_source_remove(source);
  windows.clear();
  closed_windows.clear();
  downloads.reset();
  // The members go next, the network session first and the GTK application last.
}

void AppCore::prepare() {
  if (!config.application_id.empty()) {
    // Non-unique: whether another instance runs is the single-instance guard's decision, not GTK's.
    gtk_app.reset(gtk_application_new(config.application_id.c_str(), G_APPLICATION_NON_UNIQUE));
  }
}

// The loop in run blocks inside its iteration; waking the context makes that iteration return, so
// exit_requested is read again.
void AppCore::wake_loop() { g_main_context_wakeup(nullptr); }

// The idle source holds only a weak reference, so a pending deletion neither keeps the core alive
// nor touches one that is gone. The destroy callback frees the heap-allocated weak_ptr even if the
// source is removed before it runs.
void AppCore::delete_closed_windows() {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        if (auto core = static_cast<std::weak_ptr<AppCore>*>(data)->lock()) core->closed_windows.clear();
        return G_SOURCE_REMOVE;
      },
      new std::weak_ptr<AppCore>(weak_from_this()),
      [](gpointer data) { delete static_cast<std::weak_ptr<AppCore>*>(data); });
}

void AppCore::ensure_web_context() {
  if (web_context) return;
  web_context.reset(webkit_web_context_new());
  register_asset_scheme(web_context.get(), config.assets);
  if (config.website_data) {
    network_session.reset(
        webkit_network_session_new(config.website_data->data.c_str(), config.website_data->cache.c_str()));
  } else {
    // An ephemeral session keeps cookies, storage and cache in memory, so nothing outlasts the
    // process.
    network_session.reset(webkit_network_session_new_ephemeral());
  }
  downloads = std::make_unique<DownloadSaver>(network_session.get(), config.downloads);
}

void AppCore::watch_termination_signals() {
  for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    signal_sources.push_back(g_unix_signal_add(
        signal_number,
        [](gpointer data) -> gboolean {
          static_cast<AppCore*>(data)->begin_exit();
          // Keeping the source leaves the handler installed, so a repeated signal reaches
          // begin_exit again. It also keeps the stored id valid for the g_source_remove in the
          // destructor.
          return G_SOURCE_CONTINUE;
        },
        this));
  }
}

}  // namespace detail

using detail::AppCore;

// The ended flag is read twice: here to tell the caller, and again when the task's turn comes. A
// task accepted before the end but reached after it is dropped silently. The payload shares
// ownership of the core, which therefore lives until the source is destroyed.
Status AppHandle::run_on_ui(std::function<void(const AppHandle& app)> task) const {
  if (core_->ended) return fail("the application has ended");
  using Payload = std::pair<std::shared_ptr<AppCore>, std::function<void(const AppHandle&)>>;
  GSource* source = g_idle_source_new();
  // Idle sources start at a lower priority; raising this one keeps tasks from waiting behind
  // redraws and other idle work.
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
  // The context took its own reference on attaching, so this gives up only the local one.
  g_source_unref(source);
  return {};
}

Result<Window*> AppHandle::create_window(const WindowOptions& options) const {
  auto& core = *core_;
  if (!core.gtk_ready) return fail("no display to open windows on");
  if (core.windows.contains(options.label))
    return fail(fmt::format("a window labelled {} already exists", options.label));
  core.ensure_web_context();
  // The window callbacks hold a bare pointer because the core owns its windows; a shared one would
  // form a cycle that keeps both alive.
  AppCore* raw = core_.get();
  auto window = Window::create(
      options,
      WindowServices{
          .web_context = core.web_context.get(),
          .network_session = core.network_session.get(),
          .on_bridge_message = [raw](Window& w, std::string_view text) { return raw->answer_bridge_message(w, text); },
          .on_destroyed = [raw](Window& w) { raw->window_destroyed(w); },
          .navigation = {.own_pages = core.config.access, .open_externally = core.config.open_externally},
      });
  if (!window) return fail(window.error());
  Window* created = core.keep_window(std::move(*window));
  if (core.gtk_app) gtk_window_set_application(created->gtk_window(), core.gtk_app.get());
  gtk_window_present(created->gtk_window());
  return created;
}

namespace detail {

void AppCore::start_platform() {
  // These names belong to the process, and GLib warns when the application name is set twice, so a
  // second application leaves them alone.
  static std::once_flag named;
  std::call_once(named, [&] {
    // The program name becomes the window class, which desktop entries are matched by.
    if (!config.application_id.empty() && g_get_prgname() == nullptr) g_set_prgname(config.application_id.c_str());
    g_set_application_name(config.info.name.c_str());
  });
  // Without a display the application still runs, only without windows.
  gtk_ready = gtk_init_check();
  if (gtk_ready) follow_desktop_color_scheme();
  if (gtk_ready && gtk_app) {
    GError* error = nullptr;
    // Registering emits the startup signal, which GTK expects before create_window attaches
    // windows to the application. A failure is only logged.
    if (!g_application_register(G_APPLICATION(gtk_app.get()), nullptr, &error)) {
      logs::shell().warn("could not register the application: {}", error->message);
      g_error_free(error);
    }
  }
  watch_termination_signals();
}

}  // namespace detail

int Application::run(RunEventCallback on_event) {
  start(std::move(on_event));
  while (!core_->exit_requested) g_main_context_iteration(nullptr, TRUE);
  finish();
  return core_->exit_status;
}

}  // namespace quillory::shell
