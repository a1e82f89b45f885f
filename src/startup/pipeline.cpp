#include "startup/pipeline.h"

#include <fmt/format.h>

#include "api_bridge/engine_command.h"
#include "base/logging.h"
#include "base/url.h"
#include "platform/detached_thread.h"
#include "startup/ota_reporter.h"

namespace quillory::startup {
namespace {

void end_of_run(const LauncherHost& host, const Status& result) {
  if (!result) {
    logs::startup().error("startup failed: {}", result.error());
    report_status(host.state->status, host.broadcast, LauncherPhase::error, "Quillory couldn't start",
                  std::nullopt, result.error());
    // The window may show something else by now (the engine's page, until a run stopped that engine), or
    // there may be no window at all: either way the error would reach nobody.
    if (host.stages.show_failure) host.stages.show_failure(result.error());
  }
  host.state->pipeline_running.exchange(false);
}

Status show_engine(const LauncherHost& host) {
  auto url = parse_url(api_bridge::engine_address() + "/");
  if (!url) return fail("invalid server URL: " + url.error());

  report_status(host.state->status, host.broadcast, LauncherPhase::ready, "Opening Quillory\u2026");

  return host.stages.navigate_main_window(url->text);
}

}  // namespace

StartupState& process_startup_state() {
  static StartupState state;
  return state;
}

void start_pipeline(LauncherHandle handle) {
  if (handle->state->pipeline_running.exchange(true)) return;
  auto started = platform::start_detached_thread([handle]() mutable {
    const Status result = run_pipeline(*handle);
    end_of_run(*handle, result);
    handle.reset();
  });
  // Without a thread there is no run: say so on the page and accept the next retry.
  if (!started) end_of_run(*handle, fail(fmt::format("could not start the start-up thread: {}", started.error())));
}

Status run_pipeline(const LauncherHost& host) {
  const std::string version = host.app_version.text();
  const bundle_manager::OtaReporter reporter = make_ota_reporter(host.state->status, host.broadcast);

  auto bundle = host.stages.ensure_engine_bundle(version, reporter);
  if (!bundle) return fail(bundle.error());

  report_status(host.state->status, host.broadcast, LauncherPhase::starting,
                fmt::format("Starting Quillory {}\u2026", bundle->version));

  if (auto started = host.stages.start_server(*bundle); !started) return started;

  const Status shown = show_engine(host);
  // Removing an earlier bundle of thousands of files takes seconds nobody needs to wait for: the engine's
  // page is on its way by now, and the run still holds off the next one until the removal is done.
  host.stages.prune_old_bundles(*bundle);
  return shown;
}

}  // namespace quillory::startup
