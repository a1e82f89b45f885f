/*
 * Turns the end of a watched engine into one error text that is both logged and returned. The slot
 * does the waiting and tells an unasked end from a stop; the text joins the exit status with the
 * tail of the server log.
 */
#include "api_bridge/engine_watch.h"

#include <fmt/format.h>

#include "api_bridge/engine_launch.h"
#include "api_bridge/startup_report.h"
#include "base/logging.h"
#include "platform/paths.h"

namespace quillory::api_bridge {

std::optional<std::string> await_engine_exit(EngineSlot& slot, const std::filesystem::path& log_path) {
  auto ended = slot.await_unasked_exit();
  if (!ended) {
    logs::api_bridge().warn("cannot watch the Quillory server: {}", ended.error());
    return std::nullopt;
  }
  // The outer result held no error; an empty inner value means there is no unasked end to report.
  if (!*ended) return std::nullopt;
  // Read now: starting the engine again truncates its log.
  std::string text = fmt::format("Quillory server exited unexpectedly ({}).\n\n{}", exit_status_text(**ended),
                                 server_log_tail(log_path));
  logs::api_bridge().error("{}", text);
  return text;
}

std::optional<std::string> await_engine_exit() {
  auto home = paths::app_data_dir();
  return await_engine_exit(running_server(), home ? server_log_path(*home) : std::filesystem::path());
}

}  // namespace quillory::api_bridge
