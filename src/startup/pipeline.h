#pragma once
// The start-up run: make sure a current bundle is installed, start its engine, send the main window to
// it, then prune old bundles. One run at a time, on a background thread.

#include "base/result.h"
#include "startup/launcher_host.h"

namespace quillory::startup {

// Starts a run on a new detached thread unless one is running; a request during a run is dropped
// silently. Returns at once.
void start_pipeline(LauncherHandle handle);

// The stages of one run, in order; the first failure ends it with its text. Once the engine has started,
// old bundles are pruned whether or not the window could be sent to it.
Status run_pipeline(const LauncherHost& host);

}  // namespace quillory::startup
