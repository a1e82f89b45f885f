#pragma once
// What the start-up pipeline and the launcher commands need of the running application. The shell builds
// one from its application handle; tests build one from fakes. Shared by reference count: a run holds one
// copy for its whole length.

#include <atomic>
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
  std::function<void(const ActiveBundle& bundle)> prune_old_bundles;
  std::function<Status(const std::string& url)> navigate_main_window;
  // After a failed run, so that its error is seen: the window goes back to the launcher page, wherever it
  // is, which shows the error and Retry; with no window to show it, the error goes elsewhere and the
  // application ends. May be empty.
  std::function<void(const std::string& error)> show_failure;
  // Not a step of the run: the installed bundle as ota_status reports it, whenever a page asks.
  std::function<std::optional<ActiveBundle>()> installed_bundle;
};

struct LauncherHost {
  SemanticVersion app_version;
  std::string manifest_url;  // reported by ota_status
  Broadcast broadcast;       // delivers an event to every page
  StartupStages stages;
  StartupState* state = &process_startup_state();
};

using LauncherHandle = std::shared_ptr<const LauncherHost>;

}  // namespace quillory::startup
