#pragma once
// The start-up run: make sure a current bundle is installed, start its engine, prune old bundles and
// send the main window to the engine. One run at a time, on a background thread.

#include <cstdint>
#include <string>

#include "base/result.h"
#include "startup/launcher_host.h"

namespace quillory::startup {

inline constexpr std::uint16_t ENGINE_PORT = 47147;

// "http://127.0.0.1:47147": the engine's address, without a trailing slash. Tests of the supervisor run
// engines on ports of their own.
std::string engine_address(std::uint16_t port = ENGINE_PORT);

// Starts a run on a new detached thread unless one is running; a request during a run is dropped
// silently. Returns at once.
void start_pipeline(LauncherHandle handle);

// The stages of one run, in order; the first failure ends it with its text.
Status run_pipeline(const LauncherHost& host);

}  // namespace quillory::startup
