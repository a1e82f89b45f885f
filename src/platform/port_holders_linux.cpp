/*
 * Finds and signals the processes listening on a port, working from socket inodes and the process
 * tree. Stopping first spares holders by owner, then takes one snapshot of the parents, and picks
 * its targets from both.
 */
#include "platform/port_holders.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/proc_net.h"
#include "platform/process_tree.h"

namespace quillory::platform {

std::vector<pid_t> port_holders(std::uint16_t port) { return pids_listening_on(port, ::getpid()); }

// The second test catches a listening socket for which no holding process can be found.
bool port_still_held(std::uint16_t port) { return !port_holders(port).empty() || has_listening_socket(port); }

ProcessOwner process_owner(pid_t pid) {
  struct stat entry {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &entry) != 0) return ProcessOwner::unknown;
  return entry.st_uid == ::getuid() ? ProcessOwner::this_user : ProcessOwner::other_user;
}

bool running_elevated() { return ::geteuid() == 0; }

std::vector<SparedHolder> stop_port_holders(std::uint16_t port, const std::vector<pid_t>& found, bool force,
                                            pid_t launcher) {
  std::vector<pid_t> holders = found;
  auto spared = spare_others(holders);
  const ParentTable table = parent_table();
  signal_processes_checked(stop_targets(table, holders, launcher), force ? SIGKILL : SIGTERM, [&](pid_t pid) {
    // The tables are read anew for each holder, so one that has let go of the port meanwhile fails
    // the check.
    if (std::ranges::find(holders, pid) != holders.end()) return holds_any(pid, listening_socket_inodes(port));
    // Other targets must still have the parent the snapshot recorded.
    const auto known = table.find(pid);
    return known != table.end() && current_parent(pid) == known->second;
  });
  return spared;
}

bool port_held_only_by(std::uint16_t port, pid_t owner) {
  const auto listening = listening_socket_inodes(port);
  // Without this, a port nobody listens on would pass, since includes is true for an empty second
  // range.
  if (listening.empty()) return false;
  std::set<std::uint64_t> owned;
  for (pid_t pid : process_and_descendants(parent_table(), owner)) owned.merge(socket_inodes_of(pid));
  return std::ranges::includes(owned, listening);
}

}  // namespace quillory::platform
