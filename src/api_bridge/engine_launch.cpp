#include "api_bridge/engine_launch.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api_bridge/engine_command.h"
#include "api_bridge/engine_shutdown.h"
#include "api_bridge/node_runtime.h"
#include "api_bridge/port_clearing.h"
#include "api_bridge/readiness.h"
#include "base/logging.h"
#include "base/random_token.h"
#include "base/utf8.h"
#include "platform/file_descriptor.h"
#include "platform/paths.h"
#include "platform/port_holders.h"
#include "platform/private_directories.h"
#include "platform/process.h"

namespace quillory::api_bridge {

namespace fs = std::filesystem;

namespace {

// 256 bits: beyond guessing, however many requests another program makes.
constexpr std::size_t kEngineTokenBytes = 32;

// Opens the log and spawns; the launcher's copies of the log descriptors close when this returns.
Result<platform::ChildProcess> spawn_engine(const BuildSettings& settings, const EngineCommand& command,
                                            const fs::path& log_path, const fs::path& server_js) {
  // Each start keeps only its own output. Standard output and error share one open file description, so
  // their lines interleave in the order the engine wrote them.
  auto log_out = platform::open_truncated(log_path, platform::kOwnerOnlyFile);
  if (!log_out) return fail("create server log: " + log_out.error());
  auto log_err = platform::duplicate(log_out->get());
  if (!log_err) return fail("clone server log: " + log_err.error());

  // scripts/bench and the tests find this record by its first words: keep them.
  logs::api_bridge().info("starting Quillory server v{}: {} {} (log {})", command.version,
                          display_path(command.runtime), display_path(server_js), display_path(log_path));

  const std::vector<std::string> inherited = platform::current_environment();
  if (const auto dropped = injection_variables(inherited); !dropped.empty()) {
    logs::api_bridge().warn("not passed to the engine, as they could load code into it or weaken it: {}",
                            fmt::join(dropped, ", "));
  }
  platform::SpawnRequest request = engine_spawn_request(command, inherited);
  request.stdout_fd = log_out->get();
  request.stderr_fd = log_err->get();
  auto engine = platform::spawn(request);
  if (!engine) {
    return fail(fmt::format("Couldn't run the bundled Node.js runtime ({}): {}. Reinstall Quillory from {}.",
                            display_path(command.runtime), engine.error(), settings.website));
  }
  return engine;
}

// A program that took the port before the engine could (another user's, say) may answer /api/health as
// the expected bundle, since the version is no secret: the window would then show its page with the
// engine's bridge and data. Only a port whose every listener is the engine or below it is shown.
Status check_engine_owns_port(EngineSlot& slot, const SupervisorSettings& settings) {
  const std::optional<pid_t> engine = slot.pid();
  if (engine && platform::port_held_only_by(settings.port, *engine)) return {};
  std::vector<pid_t> others = pids_on_port(settings.port);
  if (engine) std::erase(others, *engine);
  stop_server(slot, settings);
  return fail(
      fmt::format("Another program (pid {}) answers on port {} in place of the Quillory engine, so Quillory "
                  "does not show it. Close that program and try again.",
                  pid_list_text(others), settings.port));
}

}  // namespace

fs::path server_log_path(const fs::path& app_data) { return app_data / "logs" / "server.log"; }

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
  if (auto created = platform::create_private_directories(logs_dir); !created) {
    return fail("create logs dir: " + created.error());
  }

  // Every start a new one: a token that leaked from an earlier engine (its log, a crash dump) opens nothing.
  auto token = random_token(kEngineTokenBytes);
  if (!token) return fail("make the engine's token: " + token.error());

  const fs::path log_path = server_log_path(*home);
  const fs::path server_js = bundle.path / paths::kServerScript;
  // Through the slot, so that an exit of the launcher meanwhile still finds and stops this engine.
  const auto launched = slot.launch(
      [&] {
        return spawn_engine(settings,
                            EngineCommand{*runtime, bundle.path, *home, bundle.version, supervisor.port, *token},
                            log_path, server_js);
      },
      *token);
  if (!launched) return launched;

  if (auto ready = wait_until_ready(bundle.version, log_path, slot, supervisor); !ready) return ready;
  return check_engine_owns_port(slot, supervisor);
}

}  // namespace quillory::api_bridge
