#include "platform/port_holders.h"

#include "platform/port_tools.h"

namespace quillory::platform {

std::vector<pid_t> port_holders(std::uint16_t port) {
  const auto listeners = netstat_listeners(port);
  return {listeners.begin(), listeners.end()};
}

bool port_still_held(std::uint16_t port) { return !port_holders(port).empty(); }

// taskkill's /T reaches the holder's descendants itself; each holder is one run, in the order given.
void stop_port_holders(const std::vector<pid_t>& holders, bool force, pid_t launcher) {
  for (pid_t holder : holders) taskkill_tree(static_cast<ProcessId>(holder), force, {}, launcher);
}

}  // namespace quillory::platform
