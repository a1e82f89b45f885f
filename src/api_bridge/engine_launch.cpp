#include "api_bridge/engine_launch.h"

#include <fmt/format.h>

#include "api_bridge/engine_command.h"
#include "api_bridge/engine_shutdown.h"
#include "api_bridge/node_runtime.h"
#include "api_bridge/port_clearing.h"
#include "api_bridge/readiness.h"
#include "base/logging.h"
#include "platform/paths.h"
#include "base/system_error.h"
#include "base/utf8.h"
#include "platform/file_descriptor.h"
#include "platform/process.h"

namespace quillory::api_bridge {

namespace fs = std::filesystem;

namespace {

// Opens the log and spawns; the launcher's copies of the log descriptors close when this returns.
Result<platform::ChildProcess> spawn_engine(const BuildSettings& settings, const EngineCommand& command,
                                            const fs::path& log_path, const fs::path& server_js) {
  // Each start keeps only its own output. Standard output and error share one open file description, so
  // their lines interleave in the order the engine wrote them.
  auto log_out = platform::open_truncated(log_path);
  if (!log_out) return fail("create server log: " + log_out.error());
  auto log_err = platform::duplicate(log_out->get());
  if (!log_err) return fail("clone server log: " + log_err.error());

  logs::api_bridge().info("starting Quillory server v{}: {} {} (log {})", command.version,
                          display_path(command.runtime), display_path(server_js), display_path(log_path));

  platform::SpawnRequest request = engine_spawn_request(command, platform::current_environment());
  request.stdout_fd = log_out->get();
  request.stderr_fd = log_err->get();
  auto engine = platform::spawn(request);
  if (!engine) {
    return fail(fmt::format("Couldn't run the bundled Node.js runtime ({}): {}. Reinstall Quillory from {}.",
                            display_path(command.runtime), engine.error(), settings.website));
  }
  return engine;
}

}  // namespace

Status start_server(const BuildSettings& settings, const ActiveBundle& bundle) {
  return start_server(settings, bundle, SupervisorSettings{});
}

Status start_server(const BuildSettings& settings, const ActiveBundle& bundle, const SupervisorSettings& supervisor) {
  EngineSlot& slot = running_server();
  stop_server(slot, supervisor);

  if (auto freed = free_engine_port(supervisor); !freed) return freed;

  auto runtime = resolve_node_runtime(supervisor);
  if (!runtime) return fail(runtime.error());

  auto home = paths::app_data_dir();
  if (!home) return fail(home.error());
  const fs::path logs_dir = *home / "logs";
  std::error_code ec;
  fs::create_directories(logs_dir, ec);
  if (ec) return fail("create logs dir: " + system_error_text(ec));

  const fs::path log_path = logs_dir / "server.log";
  const fs::path server_js = bundle.path / paths::kServerScript;
  // Through the slot, so that an exit of the launcher meanwhile still finds and stops this engine.
  const auto launched = slot.launch([&] {
    return spawn_engine(settings, EngineCommand{*runtime, bundle.path, *home, bundle.version, supervisor.port},
                        log_path, server_js);
  });
  if (!launched) return launched;

  return wait_until_ready(bundle.version, log_path, slot, supervisor);
}

}  // namespace quillory::api_bridge
