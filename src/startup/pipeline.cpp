#include "startup/pipeline.h"

#include <thread>

#include <fmt/format.h>

#include "api_bridge/engine_command.h"
#include "base/logging.h"
#include "base/url.h"
#include "platform/detached_thread.h"
#include "startup/engine_recovery.h"
#include "startup/ota_reporter.h"

namespace quillory::startup {
namespace {

void end_of_run(const LauncherHost& host, const Status& result) {
  if (!result) {
    logs::startup().error("startup failed: {}", result.error());
    // The error is what the page shows now, with Retry; a notice of this run no longer applies.
    host.state->status.set_notice(std::nullopt);
    report_status(host.state->status, host.broadcast, LauncherPhase::error, "Quillory couldn't start", std::nullopt,
                  result.error());
    // The window may show something else by now (the engine's page, until a run stopped that engine), or
    // there may be no window at all: either way the error would reach nobody.
    if (host.stages.show_failure) host.stages.show_failure(result.error());
  }
  host.state->pipeline_running.exchange(false);
}

Status to_status(const Result<ReadyEngine>& ran) {
  if (!ran) return fail(ran.error());
  return {};
}

}  // namespace

StartupState& process_startup_state() {
  static StartupState state;
  return state;
}

Result<ReadyEngine> start_engine(const LauncherHost& host, const ActiveBundle& bundle) {
  report_status(host.state->status, host.broadcast, LauncherPhase::starting,
                fmt::format("Starting Quillory {}\u2026", bundle.version));
  if (auto started = host.stages.start_server(bundle); !started) return fail(started.error());
  return ReadyEngine{bundle, host.clock()};
}

Status show_engine(const LauncherHost& host, const std::function<Status(const std::string& url)>& show) {
  auto url = parse_url(api_bridge::engine_address() + "/");
  if (!url) return fail("invalid server URL: " + url.error());

  report_status(host.state->status, host.broadcast, LauncherPhase::ready, "Opening Quillory\u2026");
  // The engine's page would replace the notice at once: leave the user a moment to read it.
  if (host.state->status.snapshot().notice) std::this_thread::sleep_for(host.notice_pause);

  return show(url->text);
}

void start_pipeline(LauncherHandle handle) {
  if (handle->state->pipeline_running.exchange(true)) return;
  auto started = platform::start_detached_thread([handle]() mutable {
    const Result<ReadyEngine> ran = run_start_up(*handle);
    end_of_run(*handle, to_status(ran));
    // The run's thread stays with the engine it started until the launcher stops or replaces it.
    if (ran) watch_engine(*handle, *ran);
    handle.reset();
  });
  // Without a thread there is no run: say so on the page and accept the next retry.
  if (!started) end_of_run(*handle, fail(fmt::format("could not start the start-up thread: {}", started.error())));
}

Result<ReadyEngine> run_start_up(const LauncherHost& host) {
  host.state->status.set_notice(std::nullopt);
  const std::string version = host.app_version.text();
  const bundle_manager::OtaReporter reporter = make_ota_reporter(host.state->status, host.broadcast);

  auto bundle = host.stages.ensure_engine_bundle(version, reporter);
  if (!bundle) return fail(bundle.error());

  auto engine = start_engine(host, *bundle);
  if (!engine) {
    // A new bundle whose engine does not come up gives way to the one that last started well; if that
    // fails as well, its error ends the run.
    auto previous = host.stages.roll_back_failed_start ? host.stages.roll_back_failed_start(*bundle) : std::nullopt;
    if (!previous) return engine;
    logs::startup().warn("Quillory {} failed to start, starting {} again: {}", bundle->version, previous->version,
                         engine.error());
    host.state->status.set_notice(fmt::format("The update to Quillory {} failed to start, so Quillory {} runs.",
                                              bundle->version, previous->version));
    bundle = std::move(*previous);
    engine = start_engine(host, *bundle);
    if (!engine) return engine;
  }
  if (host.stages.record_good_start) host.stages.record_good_start(*bundle);

  const Status shown = show_engine(host, host.stages.navigate_main_window);
  // Removing an earlier bundle of thousands of files takes seconds nobody needs to wait for: the engine's
  // page is on its way by now, and the run still holds off the next one until the removal is done.
  host.stages.prune_old_bundles(*bundle);
  if (!shown) return fail(shown.error());
  return engine;
}

Status run_pipeline(const LauncherHost& host) { return to_status(run_start_up(host)); }

}  // namespace quillory::startup
