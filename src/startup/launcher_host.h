#pragma once
// What the start-up pipeline and the launcher commands need of the running application. The shell builds
// one from its application handle; tests build one from fakes. Shared by reference count: a run holds one
// copy for its whole length.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/active_bundle.h"
#include "base/config.h"
#include "base/result.h"
#include "bundle_manager/ota_event.h"
#include "startup/status_store.h"

namespace quillory::startup {

// Process-wide start-up state: the status store, the flag that keeps runs from overlapping, and what the
// log has been told of the statuses.
struct StartupState {
  StatusStore status;
  std::atomic<bool> pipeline_running{false};
  StatusLogFilter status_log;
};

// The one instance the program uses.
StartupState& process_startup_state();

// The stages a run calls, in order but for the pruning, which comes after the navigation. Each belongs to
// its own module; they are injected so that the pipeline can be driven without network, processes or
// windows.
struct StartupStages {
  std::function<Result<ActiveBundle>(const std::string& app_version, const bundle_manager::OtaReporter& reporter)>
      ensure_engine_bundle;
  std::function<Status(const ActiveBundle& bundle)> start_server;
  // After a failed start: the bundle that last started well, made active again, when the failed one never
  // started well and that one is still installed; nothing otherwise (and nothing changed). May be empty.
  std::function<std::optional<ActiveBundle>(const ActiveBundle& failed)> roll_back_failed_start;
  // After a good start: remembered as the bundle to go back to. May be empty.
  std::function<void(const ActiveBundle& bundle)> record_good_start;
  std::function<void(const ActiveBundle& bundle)> prune_old_bundles;
  std::function<Status(const std::string& url)> navigate_main_window;
  // After a failed run, so that its error is seen: the window goes back to the launcher page, wherever it
  // is, which shows the error and Retry; with no window to show it, the error goes elsewhere and the
  // application ends. May be empty.
  std::function<void(const std::string& error)> show_failure;
  // From readiness on: blocks until the engine ends without the launcher asking it to, and returns what
  // the user reads of that (how it ended, the end of its log); nothing once the launcher has stopped or
  // replaced it, or exits. May be empty: nobody watches the engine.
  std::function<std::optional<std::string>()> await_engine_exit;
  // Once an engine that ended by itself runs again: the window loads again the engine's page it showed
  // (the address, if it showed another page). Fails as navigate_main_window does.
  std::function<Status(const std::string& url)> reload_main_window;
  // Not a step of the run: the installed bundle as ota_status reports it, whenever a page asks.
  std::function<std::optional<ActiveBundle>()> installed_bundle;
};

using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct LauncherHost {
  SemanticVersion app_version;
  std::string manifest_url;  // reported by ota_status
  Broadcast broadcast;       // delivers an event to every page
  StartupStages stages;
  StartupState* state = &process_startup_state();
  // How long the launcher page shows a notice (an update given up on) before the engine's page replaces it.
  std::chrono::milliseconds notice_pause{4'000};
  // How long an engine ran decides whether it is started again; tests move this clock on instead of waiting.
  Clock clock = [] { return std::chrono::steady_clock::now(); };
};

using LauncherHandle = std::shared_ptr<const LauncherHost>;

}  // namespace quillory::startup
