#include "api_bridge/port_clearing.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "app/logging.h"
#include "platform/proc_net.h"
#include "platform/process_tree.h"
#include "platform/tcp_probe.h"

namespace quillory::api_bridge {
namespace {

// Waits for the port to have no holders; false when the wait ran out. A process that has just ended no
// longer owns its socket, but the kernel finishes closing it a moment later; until then the socket still
// accepts connections, which would fail the connection test below. So the wait also lasts until no
// listening socket is left.
bool port_cleared_within(const SupervisorSettings& settings) {
  const auto deadline = std::chrono::steady_clock::now() + settings.port_wait;
  for (;;) {
    if (pids_on_port(settings.port).empty() && !platform::has_listening_socket(settings.port)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(settings.port_poll);
  }
}

}  // namespace

std::vector<pid_t> pids_on_port(std::uint16_t port) { return platform::pids_listening_on(port, ::getpid()); }

std::string pid_list_text(const std::vector<pid_t>& pids) { return fmt::format("[{}]", fmt::join(pids, ", ")); }

std::vector<pid_t> stop_targets(const platform::ParentTable& table, const std::vector<pid_t>& holders, pid_t self) {
  const std::set<pid_t> spared = platform::spared_processes(table, self, {1});
  std::vector<pid_t> targets;
  for (pid_t holder : holders) {
    if (spared.contains(holder)) continue;
    for (pid_t pid : platform::process_and_descendants(table, holder)) {
      if (!spared.contains(pid) && std::find(targets.begin(), targets.end(), pid) == targets.end()) {
        targets.push_back(pid);
      }
    }
  }
  return targets;
}

Status free_engine_port(const SupervisorSettings& settings) {
  for (const bool force : {false, true}) {
    const auto holders = pids_on_port(settings.port);
    if (holders.empty()) break;
    logs::api_bridge().warn("port {} is held by pid {}; stopping it (force: {})", settings.port,
                            pid_list_text(holders), force);
    const pid_t launcher = settings.launcher_pid.value_or(::getpid());
    platform::signal_processes(stop_targets(platform::parent_table(), holders, launcher), force ? SIGKILL : SIGTERM);
    if (port_cleared_within(settings)) break;
  }
  // Only this test can fail the start: a holder we could not see or stop still answers here.
  if (platform::tcp_connects("127.0.0.1", settings.port, settings.port_probe_timeout)) {
    return fail(fmt::format("Port {} is held by another process (pid {}) that Quillory couldn't stop.",
                            settings.port, pid_list_text(pids_on_port(settings.port))));
  }
  return {};
}

}  // namespace quillory::api_bridge
