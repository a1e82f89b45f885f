/*
 * Looks for a holder of the engine port in three ways, and a single hit makes it count as busy.
 */
#include "support/engine_port.h"

#include <unistd.h>

#include <chrono>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/proc_net.h"
#include "platform/tcp_probe.h"
#include "startup/pipeline.h"

namespace quillory::testing {

std::optional<std::string> engine_port_in_use() {
  const std::uint16_t port = startup::ENGINE_PORT;
  const auto holders = platform::pids_listening_on(port, ::getpid());
  // The socket and connection checks can succeed with no pid found; the message then shows an
  // empty list.
  if (holders.empty() && !platform::has_listening_socket(port) &&
      !platform::tcp_connects("127.0.0.1", port, std::chrono::milliseconds(300))) {
    return std::nullopt;
  }
  return fmt::format("port {} is in use (by pid [{}]); this test would stop whatever holds it, so it does not run",
                     port, fmt::join(holders, ", "));
}

}  // namespace quillory::testing
