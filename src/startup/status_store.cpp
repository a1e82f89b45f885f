/*
 * Keeps the latest status behind a mutex and passes changes on. report_status broadcasts the copy
 * that update returned, so the payload matches its own `seq` even if another thread updates in
 * between. The log filter has its own lock and memory, apart from the store.
 */
#include "startup/status_store.h"

namespace quillory::startup {

LauncherStatus StatusStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return status_;
}

LauncherStatus StatusStore::update(LauncherPhase phase, std::string message, std::optional<double> progress,
                                   std::optional<std::string> detail) {
  std::lock_guard lock(mutex_);
  status_.phase = phase;
  status_.message = std::move(message);
  status_.progress = progress;
  status_.detail = std::move(detail);
  ++status_.seq;
  return status_;
}

void StatusStore::set_notice(std::optional<std::string> notice) {
  std::lock_guard lock(mutex_);
  status_.notice = std::move(notice);
}

std::vector<nlohmann::ordered_json> StatusLogFilter::admit(const nlohmann::ordered_json& status) {
  const auto phase_of = [](const nlohmann::ordered_json& s) { return s.value("phase", std::string()); };
  const std::string phase = phase_of(status);
  std::lock_guard lock(mutex_);
  const bool log = !previous_ || phase_of(*previous_) != phase || phase == phase_text(LauncherPhase::ready) ||
                   phase == phase_text(LauncherPhase::error);
  std::vector<nlohmann::ordered_json> lines;
  if (log) {
    // Downloading at 10, 20 and 30 percent, then installing, returns one line, none, none, then
    // two: the held-back 30 percent and installing. Moving out of `previous_` is fine because it
    // is assigned again below.
    if (previous_ && !previous_logged_) lines.push_back(std::move(*previous_));
    lines.push_back(status);
  }
  previous_ = status;
  previous_logged_ = log;
  return lines;
}

void report_status(StatusStore& store, const Broadcast& broadcast, LauncherPhase phase, std::string message,
                   std::optional<double> progress, std::optional<std::string> detail) {
  const LauncherStatus copy = store.update(phase, std::move(message), progress, std::move(detail));
  if (broadcast) (void)broadcast(kStatusEvent, to_json(copy));
}

}  // namespace quillory::startup
