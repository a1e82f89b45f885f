#pragma once
// Who holds a TCP port and how they are made to let go of it: the kernel's socket tables and signals on
// Linux, Windows' own `netstat -ano` and `taskkill` there (platform/port_tools.h).

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace quillory::platform {

// Processes listening on the port (IPv4 or IPv6, any local address), ascending, without duplicates, never
// this process. Never fails: what cannot be looked at holds nothing.
std::vector<pid_t> port_holders(std::uint16_t port);

// True while the port still has holders. On Linux also while the socket of a process that has just ended
// is still closing: the kernel finishes a moment later, and until then the socket accepts connections.
bool port_still_held(std::uint16_t port);

// One pass over the holders, each with what runs below it: asked to end (SIGTERM; taskkill /T), or made to
// when forced (SIGKILL; taskkill /T /F). Never `launcher`, its ancestors, its descendants or the system's
// own processes, whatever holds the port. Failures are ignored.
void stop_port_holders(const std::vector<pid_t>& holders, bool force, pid_t launcher);

}  // namespace quillory::platform
