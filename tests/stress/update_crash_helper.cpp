// A stand-in launcher for the crash tests: one start-up run's bundle work as the program does it (the
// update flow, the engine's start and readiness, pruning), which SIGKILLs itself at the point that
// QUILLORY_TEST_STOP_AT names. Settings come from the environment: QUILLORY_TEST_DIST_URL,
// QUILLORY_TEST_PUBLIC_KEY and QUILLORY_TEST_ENGINE_PORT. Prints "running v{version}" once the engine
// answered and old bundles are pruned, then stops the engine and exits 0; prints the error and exits 1.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <variant>

#include "api_bridge/engine_launch.h"
#include "api_bridge/engine_shutdown.h"
#include "bundle_manager/bundle_store.h"
#include "bundle_manager/update_flow.h"

namespace {

using namespace quillory;
using bundle_manager::UpdatePoint;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

int main() {
  const std::string stop_at = env("QUILLORY_TEST_STOP_AT");
  // A point that is passed many times stops the process on a later pass, so that it lands in the middle.
  const std::map<std::string, int> pass_to_stop_on = {{"entry_extracted", 5}, {"pruning", 2}};
  std::map<std::string, int> passes;
  auto passing = [&](const std::string& point) {
    const auto wanted = pass_to_stop_on.contains(point) ? pass_to_stop_on.at(point) : 1;
    if (point == stop_at && ++passes[point] == wanted) ::kill(::getpid(), SIGKILL);
  };
  const bundle_manager::UpdateProbe probe = [&](UpdatePoint point) {
    static const std::map<UpdatePoint, std::string> names = {
        {UpdatePoint::entry_extracted, "entry_extracted"},
        {UpdatePoint::extracted, "extracted"},
        {UpdatePoint::moved_into_place, "moved_into_place"},
        {UpdatePoint::pointer_written_aside, "pointer_written_aside"},
        {UpdatePoint::pruning, "pruning"}};
    passing(names.at(point));
  };
  // An event after every small chunk, so that the download can be stopped with part of it read.
  const bundle_manager::OtaReporter reporter = [&](const bundle_manager::OtaEvent& event) {
    const auto* downloading = std::get_if<bundle_manager::OtaDownloading>(&event);
    if (downloading != nullptr && downloading->downloaded > 0 && downloading->total &&
        downloading->downloaded < *downloading->total) {
      passing("download");
    }
  };
  bundle_manager::UpdateLimits limits;
  limits.manifest_head_timeout = std::chrono::seconds(30);
  limits.manifest_body_timeout = std::chrono::seconds(30);
  limits.download.chunk_size = 4096;
  limits.download.throttle = std::chrono::milliseconds(0);

  const BuildSettings settings{env("QUILLORY_TEST_DIST_URL"), "quillory.test", env("QUILLORY_TEST_PUBLIC_KEY"), "",
                               /*loopback_http=*/true};
  auto bundle = bundle_manager::ensure_engine_bundle(settings, "1.0.0", reporter, limits, probe);
  if (!bundle) {
    std::printf("%s\n", bundle.error().c_str());
    return 1;
  }
  api_bridge::SupervisorSettings supervisor;
  supervisor.port = static_cast<std::uint16_t>(std::stoi(env("QUILLORY_TEST_ENGINE_PORT")));
  // No runtime beside this stand-in: the engine runs on the system's node.
  supervisor.launcher_executable = "/nonexistent/quillory";
  if (auto started = api_bridge::start_server(settings, *bundle, supervisor); !started) {
    std::printf("%s\n", started.error().c_str());
    return 1;
  }
  bundle_manager::prune_old_bundles(*bundle, probe);
  std::printf("running v%s\n", bundle->version.c_str());
  std::fflush(stdout);
  api_bridge::stop_server();
  return 0;
}
