#pragma once
// The start-up run: make sure a current bundle is installed, start its engine, send the main window to
// it, then prune old bundles. One run at a time, on a background thread.

#include <chrono>
#include <functional>
#include <string>

#include "base/active_bundle.h"
#include "base/result.h"
#include "startup/launcher_host.h"

namespace quillory::startup {

// An engine that answers, the bundle it runs and when it was found ready (by the host's clock).
struct ReadyEngine {
  ActiveBundle bundle;
  std::chrono::steady_clock::time_point ready_at;
};

// Starts a run on a new detached thread unless one is running; a request during a run is dropped
// silently. Returns at once. After a successful run the thread watches the engine it started.
void start_pipeline(LauncherHandle handle);

// The stages of one run, in order; the first failure ends it with its text. Once the engine has started,
// old bundles are pruned whether or not the window could be sent to it.
Result<ReadyEngine> run_start_up(const LauncherHost& host);
Status run_pipeline(const LauncherHost& host);

// The steps a run shares with starting an engine again: announce the start and start the bundle's engine;
// announce the hand-over and send the window to the engine's address with `show`.
Result<ReadyEngine> start_engine(const LauncherHost& host, const ActiveBundle& bundle);
Status show_engine(const LauncherHost& host, const std::function<Status(const std::string& url)>& show);

}  // namespace quillory::startup
