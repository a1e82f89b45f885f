#pragma once
// Who holds a TCP port and how they are made to let go of it: the kernel's socket tables and signals on
// Linux, Windows' own `netstat -ano` and `taskkill` there (platform/port_tools.h).

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillory::platform {

// Processes listening on the port (IPv4 or IPv6, any local address), ascending, without duplicates, never
// this process. Never fails: what cannot be looked at holds nothing.
std::vector<pid_t> port_holders(std::uint16_t port);

// True while the port still has holders. On Linux also while the socket of a process that has just ended
// is still closing: the kernel finishes a moment later, and until then the socket accepts connections.
bool port_still_held(std::uint16_t port);

// Whose a process is, next to the user this process runs as.
enum class ProcessOwner { this_user, other_user, unknown };

// Windows: the user of the process's token; Linux: the owner of its /proc entry. `unknown` when the
// process cannot be opened or asked.
ProcessOwner process_owner(pid_t pid);

// True when this process runs with an administrator's rights (Windows: an elevated token) or as root.
bool running_elevated();

// Why a holder is not to be stopped, or nothing when it may be. Run with an administrator's rights the
// launcher could end anyone's processes, the system's services too: it stops only its own user's. Without
// them the system refuses what is not ours, as it always did.
std::optional<std::string> reason_to_spare(bool elevated, ProcessOwner owner);

// A holder left alone, and why.
struct SparedHolder {
  pid_t pid = 0;
  std::string reason;
  bool operator==(const SparedHolder&) const = default;
};

// Takes out of `holders` those reason_to_spare leaves alone, in this process's case, and returns them.
std::vector<SparedHolder> spare_others(std::vector<pid_t>& holders);

// One pass over the holders, each with what runs below it: asked to end (SIGTERM; taskkill /T), or made to
// when forced (SIGKILL; taskkill /T /F). Never `launcher`, its ancestors, its descendants or the system's
// own processes, whatever holds the port, nor, when running elevated, a holder of another user or one
// whose user cannot be read: those are returned. On Linux each is signalled through a process file
// descriptor and only while it is still what was found: a holder that still holds the port, a process
// below one that still has the same parent; an id that meanwhile went to another process is left alone.
// Failures are ignored.
std::vector<SparedHolder> stop_port_holders(std::uint16_t port, const std::vector<pid_t>& holders, bool force,
                                            pid_t launcher);

// True when something listens on the port and every listening socket on it (IPv4 or IPv6, any local
// address) belongs to `owner` or a process below it: a program that took the port first, even one
// answering as the engine, is not. Linux reads the sockets among those processes' descriptors, Windows
// the owning process of each listener in the TCP tables (true where they name no owner, as under Wine).
bool port_held_only_by(std::uint16_t port, pid_t owner);

}  // namespace quillory::platform
