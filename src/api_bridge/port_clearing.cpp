/*
 * Clears the engine port in up to two passes, gentle and then forced, and lets a connection test
 * give the verdict. Each pass looks up the holders afresh, so the forced one acts on those that
 * remain, and the second pass is skipped once the port is clear.
 */
#include "api_bridge/port_clearing.h"

#include <set>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/logging.h"
#include "platform/port_holders.h"
#include "platform/process_self.h"
#include "platform/tcp_probe.h"

namespace quillory::api_bridge {
namespace {

// Waits for the port to have no holders; false when the wait ran out.
bool port_cleared_within(const SupervisorSettings& settings) {
  const auto deadline = std::chrono::steady_clock::now() + settings.port_wait;
  for (;;) {
    // Tested before the deadline, so even a wait of zero checks the port once.
    if (!platform::port_still_held(settings.port)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(settings.port_poll);
  }
}

}  // namespace

std::vector<pid_t> pids_on_port(std::uint16_t port) { return platform::port_holders(port); }

std::string pid_list_text(const std::vector<pid_t>& pids) { return fmt::format("[{}]", fmt::join(pids, ", ")); }

Status free_engine_port(const SupervisorSettings& settings) {
  // Pids already reported as spared: one left alone in both passes, say 4120, is logged once.
  std::set<pid_t> told;
  for (const bool force : {false, true}) {
    const auto holders = pids_on_port(settings.port);
    // Nothing visible to stop, so neither the stop nor the wait is needed; the connection test
    // below still runs.
    if (holders.empty()) break;
    logs::api_bridge().warn("port {} is held by pid {}; stopping it (force: {})", settings.port, pid_list_text(holders),
                            force);
    const auto spared = platform::stop_port_holders(settings.port, holders, force,
                                                    settings.launcher_pid.value_or(platform::current_process_id()));
    for (const auto& holder : spared) {
      if (told.insert(holder.pid).second) {
        logs::api_bridge().warn("port {}: left pid {} alone: {}", settings.port, holder.pid, holder.reason);
      }
    }
    if (port_cleared_within(settings)) break;
  }
  // Only this test can fail the start: a holder we could not see or stop still answers here.
  if (platform::tcp_connects(std::string(kEngineHost), settings.port, settings.port_probe_timeout)) {
    // The holders are looked up again for the message; the list reads "[]" when something answers
    // but no holder can be seen.
    return fail(fmt::format("Port {} is held by another process (pid {}) that Quillory couldn't stop.", settings.port,
                            pid_list_text(pids_on_port(settings.port))));
  }
  return {};
}

}  // namespace quillory::api_bridge
