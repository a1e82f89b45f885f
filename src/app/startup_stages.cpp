/*
 * Connects the start-up run and the page commands to the windows, bundles and engine of the
 * running program through callbacks. A host carries the broadcast and one function per stage; a
 * page command asks the factory for a host and hands it to the matching startup function. The
 * callbacks copy the handle or settings they use, so they can outlive the call that built them,
 * but the status filter is held by reference.
 */
#include "app/startup_stages.h"

#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "api_bridge/engine_launch.h"
#include "api_bridge/engine_shutdown.h"
#include "api_bridge/engine_watch.h"
#include "app/main_window.h"
#include "base/logging.h"
#include "bundle_manager/bundle_store.h"
#include "bundle_manager/start_history.h"
#include "bundle_manager/update_flow.h"
#include "startup/launcher_commands.h"

namespace quillory {

startup::Broadcast broadcast_to_pages(const shell::AppHandle& app, startup::StatusLogFilter& log) {
  // The filter is captured by reference, so it must live as long as the returned function.
  return [app, &log](std::string_view event, const nlohmann::ordered_json& payload) {
    // The statuses in the log tell afterwards how far a start got, whether or not a page was watching.
    for (const auto& status : log.admit(payload)) {
      // By default dump throws on text that is not valid UTF-8; the replace handler writes U+FFFD
      // instead, so a stray byte in a status cannot stop the broadcast. An indent of -1 keeps the
      // record on one line.
      const std::string text = status.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      logs::shell().debug("{} {}", event, text);
    }
    // Pages get the whole payload; the filter thins out only the log.
    return app.emit(event, payload);
  };
}

void show_failure(const shell::AppHandle& app, const std::string& error) {
  // The window is looked up inside the task, so one that was closed in the meantime counts as
  // missing. The error is copied because the task may run after the caller's string is gone.
  [[maybe_unused]] auto posted = app.run_on_ui([error](const shell::AppHandle& ui) {
    if (ui.window(kMainWindowLabel) == nullptr) {
      std::fputs(fmt::format("Quillory couldn't start: {}\n", error).c_str(), stderr);
      ui.request_exit(1);
      return;
    }
    // The error text is not passed on here: the launcher page learns it by reading the status.
    show_launcher_page(ui);
  });
}

std::shared_ptr<startup::LauncherHost> make_launcher_host(const shell::AppHandle& app, const AppConfig& config) {
  auto host = std::make_shared<startup::LauncherHost>();
  host->app_version = config.version;
  host->manifest_url = config.settings.manifest_url();
  // The filter belongs to the state that hosts share, so a status already seen through one host is
  // known to the next.
  host->broadcast = broadcast_to_pages(app, host->state->status_log);
  // Designated initialisers must follow the order in which StartupStages declares its members; a
  // new stage has to go in at its declared place.
  host->stages = startup::StartupStages{
      .ensure_engine_bundle =
          [settings = config.settings](const std::string& app_version, const bundle_manager::OtaReporter& reporter) {
            return bundle_manager::ensure_engine_bundle(settings, app_version, reporter);
          },
      .start_server = [settings = config.settings](
                          const ActiveBundle& bundle) { return api_bridge::start_server(settings, bundle); },
      .roll_back_failed_start =
          [](const ActiveBundle& failed) { return bundle_manager::roll_back_failed_start(failed); },
      .record_good_start = [](const ActiveBundle& bundle) { bundle_manager::record_good_start(bundle); },
      .prune_old_bundles = [](const ActiveBundle& bundle) { bundle_manager::prune_old_bundles(bundle); },
      // The engine just started is the one in the slot: its token goes with the window to its page.
      .navigate_main_window =
          [app](const std::string& url) {
            // The token is read when the stage runs, not when the host is made, since an engine
            // that is started again has a new one.
            return navigate_main_window(app, url, api_bridge::running_server().token());
          },
      .show_failure = [app](const std::string& error) { show_failure(app, error); },
      .await_engine_exit = [] { return api_bridge::await_engine_exit(); },
      .reload_main_window =
          [app](const std::string& url) { return reload_main_window(app, url, api_bridge::running_server().token()); },
      .installed_bundle = [] { return bundle_manager::read_active(); },
  };
  return host;
}

shell::CommandTable launcher_commands(LauncherHostFactory make_host) {
  shell::CommandTable table;
  table["launcher_status"] = [make_host](const shell::CommandContext& context) -> Result<shell::Json> {
    // The handle returned by the factory lives until the end of this full expression, which keeps
    // the host alive during the call.
    return startup::launcher_status(*make_host(context.app));
  };
  table["launcher_retry"] = [make_host](const shell::CommandContext& context) -> Result<shell::Json> {
    // A new run stops the running engine first; the engine's own pages, which live in that engine, may
    // read the statuses but not end it.
    if (context.access != shell::PageAccess::local) {
      return fail(shell::refusal_text("launcher_retry", context.window.committed_uri()));
    }
    // Passes the handle rather than the host behind it, so the run is not limited to a borrowed
    // reference.
    return startup::launcher_retry(make_host(context.app));
  };
  table["ota_status"] = [make_host](const shell::CommandContext& context) -> Result<shell::Json> {
    return startup::ota_status(*make_host(context.app));
  };
  return table;
}

}  // namespace quillory
