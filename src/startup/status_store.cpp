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

void report_status(StatusStore& store, const Broadcast& broadcast, LauncherPhase phase, std::string message,
                   std::optional<double> progress, std::optional<std::string> detail) {
  const LauncherStatus copy = store.update(phase, std::move(message), progress, std::move(detail));
  if (broadcast) (void)broadcast(kStatusEvent, to_json(copy));
}

}  // namespace quillory::startup
