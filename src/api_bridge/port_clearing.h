#pragma once
// Freeing the engine port before a start: whatever still listens there (an engine left by a crashed
// launcher, or any other program) is asked to stop, then made to.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api_bridge/supervisor_settings.h"
#include "base/result.h"

namespace quillory::api_bridge {

// Processes listening on the port (IPv4 or IPv6, any local address), ascending, without duplicates,
// never the launcher itself. Never fails.
std::vector<pid_t> pids_on_port(std::uint16_t port);

// "[4120, 9876]", "[]".
std::string pid_list_text(const std::vector<pid_t>& pids);

// A gentle pass and then a forced one over the holders (platform/port_holders.h), each followed by a wait
// for the port to clear; then a connection test to 127.0.0.1, which alone decides. The error names
// the holders still found.
Status free_engine_port(const SupervisorSettings& settings = {});

}  // namespace quillory::api_bridge
