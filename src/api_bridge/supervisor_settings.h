#pragma once
// The engine port and the supervisor's time limits. The defaults are the production values; tests hand in
// their own port and shorter limits so that they neither collide with a real engine nor wait 30 s.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "api_bridge/engine_command.h"

namespace quillory::api_bridge {

using std::chrono::milliseconds;

struct SupervisorSettings {
  // Freed before each start, handed to the engine as PORT, and asked for /api/health.
  std::uint16_t port = ENGINE_PORT;
  // Where the launcher's executable lies, which decides where the bundled runtime is looked for; empty
  // asks the system.
  std::optional<std::filesystem::path> launcher_executable;

  // Readiness: the whole wait, the pause between health attempts, and each attempt's limit. While nothing
  // listens on the port, it is looked at every listen_poll within the pause, and the next attempt comes
  // as soon as it accepts connections.
  milliseconds ready_deadline{30'000};
  milliseconds health_pause{150};
  milliseconds health_request_timeout{800};
  milliseconds listen_poll{5};

  // Stopping: how long an engine may take to leave after its standard input closed, and how often we look.
  milliseconds stop_grace{1'500};
  milliseconds stop_poll{50};

  // Port clearing: how long each pass waits for the port, how often it looks, and the final connect test.
  milliseconds port_wait{3'000};
  milliseconds port_poll{100};
  milliseconds port_probe_timeout{300};
  // The process whose family (itself, its ancestors, its descendants) port clearing never signals; empty
  // is this process, the launcher. Tests whose port holders are their own children stand another in.
  std::optional<pid_t> launcher_pid;
};

}  // namespace quillory::api_bridge
