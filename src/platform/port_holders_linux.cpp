#include "platform/port_holders.h"

#include <signal.h>
#include <unistd.h>

#include "platform/proc_net.h"
#include "platform/process_tree.h"

namespace quillory::platform {

std::vector<pid_t> port_holders(std::uint16_t port) { return pids_listening_on(port, ::getpid()); }

bool port_still_held(std::uint16_t port) { return !port_holders(port).empty() || has_listening_socket(port); }

void stop_port_holders(const std::vector<pid_t>& holders, bool force, pid_t launcher) {
  signal_processes(stop_targets(parent_table(), holders, launcher), force ? SIGKILL : SIGTERM);
}

}  // namespace quillory::platform
