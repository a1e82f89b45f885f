#include "api_bridge/engine_launch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "api_bridge/engine_command.h"
#include "api_bridge/engine_shutdown.h"
#include "api_bridge/node_runtime.h"
#include "api_bridge/port_clearing.h"
#include "api_bridge/readiness.h"
#include "app/logging.h"
#include "bundle_manager/bundle_store.h"
#include "common/system_error.h"
#include "common/utf8.h"
#include "platform/process.h"

namespace quillory::api_bridge {

namespace fs = std::filesystem;

namespace {

class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens the log and spawns; the launcher's copies of the log descriptors close when this returns.
Result<platform::ChildProcess> spawn_engine(const BuildSettings& settings, const EngineCommand& command,
                                            const fs::path& log_path, const fs::path& server_js) {
  // Each start keeps only its own output. Standard output and error share one open file description, so
  // their lines interleave in the order the engine wrote them.
  OwnedFd log_out(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (log_out.get() < 0) return fail("create server log: " + system_error_text(errno));
  OwnedFd log_err(::fcntl(log_out.get(), F_DUPFD_CLOEXEC, 0));
  if (log_err.get() < 0) return fail("clone server log: " + system_error_text(errno));

  logs::api_bridge().info("starting Quillory server v{}: {} {} (log {})", command.version,
                          display_path(command.runtime), display_path(server_js), display_path(log_path));

  platform::SpawnRequest request = engine_spawn_request(command, platform::current_environment());
  request.stdout_fd = log_out.get();
  request.stderr_fd = log_err.get();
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

  auto home = bundle_manager::app_data_dir();
  if (!home) return fail(home.error());

  auto data = bundle_manager::app_data_dir();
  if (!data) return fail(data.error());
  const fs::path logs_dir = *data / "logs";
  std::error_code ec;
  fs::create_directories(logs_dir, ec);
  if (ec) return fail("create logs dir: " + system_error_text(ec));

  const fs::path log_path = logs_dir / "server.log";
  const fs::path server_js = bundle.path / bundle_manager::kServerScript;
  // Through the slot, so that an exit of the launcher meanwhile still finds and stops this engine.
  const auto launched = slot.launch([&] {
    return spawn_engine(settings, EngineCommand{*runtime, bundle.path, *home, bundle.version, supervisor.port},
                        log_path, server_js);
  });
  if (!launched) return launched;

  return wait_until_ready(bundle.version, log_path, slot, supervisor);
}

}  // namespace quillory::api_bridge
