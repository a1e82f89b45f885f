#include "startup/engine_recovery.h"

#include "base/logging.h"

namespace quillory::startup {
namespace {

using std::chrono::duration_cast;
using std::chrono::seconds;

void report_stop(const LauncherHost& host, const std::string& detail) {
  report_status(host.state->status, host.broadcast, LauncherPhase::error, std::string(kStoppedMessage), std::nullopt,
                detail);
  if (host.stages.show_failure) host.stages.show_failure(detail);
}

// After an end, with the run's flag held: the next engine to watch, or nothing once the user has been told.
std::optional<ReadyEngine> recover(const LauncherHost& host, const ActiveBundle& bundle,
                                   std::chrono::steady_clock::duration ran_for, const std::string& ending) {
  const auto ran_seconds = duration_cast<seconds>(ran_for).count();
  if (after_engine_exit(ran_for) == AfterEngineExit::report) {
    logs::startup().error("{}: not starting it again, it ran for only {}s", kStoppedMessage, ran_seconds);
    report_stop(host, ending);
    return std::nullopt;
  }
  logs::startup().info("starting the Quillory server again; it had run for {}s", ran_seconds);
  auto engine = start_engine(host, bundle);
  const Status shown = engine ? show_engine(host, host.stages.reload_main_window) : Status(fail(engine.error()));
  if (!shown) {
    logs::startup().error("restart failed: {}", shown.error());
    report_stop(host, shown.error());
    return std::nullopt;
  }
  logs::startup().info("the Quillory server runs again; its page is reloaded");
  return *engine;
}

}  // namespace

AfterEngineExit after_engine_exit(std::chrono::steady_clock::duration ran_for) {
  return ran_for >= kSteadyRun ? AfterEngineExit::restart : AfterEngineExit::report;
}

void watch_engine(const LauncherHost& host, ReadyEngine engine) {
  if (!host.stages.await_engine_exit) return;
  for (;;) {
    const std::optional<std::string> ending = host.stages.await_engine_exit();
    if (!ending) return;  // stopped by the launcher: a new run, or the end of the program
    const auto ran_for = host.clock() - engine.ready_at;
    // A run under way starts an engine of its own.
    if (host.state->pipeline_running.exchange(true)) return;
    auto next = recover(host, engine.bundle, ran_for, *ending);
    host.state->pipeline_running.exchange(false);
    if (!next) return;
    engine = std::move(*next);
  }
}

}  // namespace quillory::startup
