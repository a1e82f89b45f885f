/*
 * Builds taskkill's arguments: pid 42 with force gives /PID 42 /T /F.
 */
#include "platform/port_tools.h"

namespace quillory::platform {

std::vector<std::string> taskkill_arguments(ProcessId pid, bool force) {
  std::vector<std::string> arguments{"/PID", std::to_string(pid), "/T"};
  if (force) arguments.emplace_back("/F");
  return arguments;
}

}  // namespace quillory::platform
