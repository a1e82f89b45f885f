#include "api_bridge/readiness.h"

#include <thread>

#include <fmt/format.h>

#include "api_bridge/engine_command.h"
#include "api_bridge/health_answer.h"
#include "api_bridge/startup_report.h"
#include "base/logging.h"
#include "platform/http_client.h"
#include "platform/tcp_probe.h"

namespace quillory::api_bridge {
namespace {

// One attempt with a client of its own; every kind of failure just means "not yet".
bool answers_as(const std::string& url, const std::string& bundle_version, const SupervisorSettings& settings) {
  auto response = http::get(url, http::ClientOptions{.request_timeout = settings.health_request_timeout});
  if (!response || response->status < 200 || response->status > 299) return false;
  return health_answer_matches(response->body, bundle_version);
}

// The pause between two attempts. An engine that does not listen yet is asked again the moment its port
// accepts connections, which saves most of a pause at every start; one that listens but does not answer
// as expected yet gets the whole pause.
void pause_between_attempts(const SupervisorSettings& settings, bool& listening) {
  if (listening) {
    std::this_thread::sleep_for(settings.health_pause);
    return;
  }
  const auto until = std::chrono::steady_clock::now() + settings.health_pause;
  while (std::chrono::steady_clock::now() < until) {
    if (platform::tcp_connects(std::string(kEngineHost), settings.port, settings.listen_poll)) {
      listening = true;
      return;
    }
    std::this_thread::sleep_for(settings.listen_poll);
  }
}

}  // namespace

std::string health_url(std::uint16_t port) { return fmt::format("{}/api/health", engine_address(port)); }

Status wait_until_ready(const std::string& bundle_version, const std::filesystem::path& log_path, EngineSlot& slot,
                        const SupervisorSettings& settings) {
  const auto deadline = std::chrono::steady_clock::now() + settings.ready_deadline;
  const std::string url = health_url(settings.port);
  bool listening = false;
  for (;;) {
    // An empty slot means the exit handler took the engine meanwhile; keep polling until the deadline.
    if (auto status = slot.exit_status()) {
      stop_server(slot, settings);
      return fail(fmt::format("Quillory server exited during startup ({}).\n\n{}", exit_status_text(*status),
                              server_log_tail(log_path)));
    }
    if (answers_as(url, bundle_version, settings)) {
      // scripts/bench and the tests find this record by its words: keep them.
      logs::api_bridge().info("Quillory server listening on {}", engine_address(settings.port));
      return {};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      stop_server(slot, settings);
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(settings.ready_deadline).count();
      return fail(fmt::format("Quillory server did not respond within {}s.\n\n{}", seconds, server_log_tail(log_path)));
    }
    pause_between_attempts(settings, listening);
  }
}

}  // namespace quillory::api_bridge
