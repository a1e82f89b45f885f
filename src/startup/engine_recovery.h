#pragma once
// An engine that ends while the user works: started again once when it had run for a while, otherwise
// shown on the launcher page with what ended it and Retry.

#include <chrono>

#include "startup/launcher_host.h"
#include "startup/pipeline.h"

namespace quillory::startup {

// An engine that had run at least this long when it ended is started again by itself.
inline constexpr std::chrono::minutes kSteadyRun{1};

inline constexpr std::string_view kStoppedMessage = "Quillory stopped unexpectedly";

enum class AfterEngineExit { restart, report };

// An engine that ends soon after it started (a crash at start-up, a crash loop) would only end again:
// the user is told instead, and Retry is theirs to press.
AfterEngineExit after_engine_exit(std::chrono::steady_clock::duration ran_for);

// Watches the ready engine on the calling thread until the launcher stops or replaces it. Each end that
// nobody asked for is logged, then either the same bundle's engine is started again (the same port
// clearing and readiness) and the window reloaded, or the run's statuses end in `error` with
// kStoppedMessage and the window shows the launcher page. A restart counts as a start-up run: none begins
// while another runs, and none while it does.
void watch_engine(const LauncherHost& host, ReadyEngine engine);

}  // namespace quillory::startup
