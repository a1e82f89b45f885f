#pragma once
// Turns update-flow events into start-up statuses.

#include <cstdint>
#include <optional>
#include <string>

#include "bundle_manager/ota_event.h"
#include "startup/launcher_status.h"
#include "startup/status_store.h"

namespace quillory::startup {

struct StatusUpdate {
  LauncherPhase phase;
  std::string message;
  std::optional<double> progress;

  bool operator==(const StatusUpdate&) const = default;
};

// Bytes in units of 2^20, rounded to the nearest whole number with ties to even: "2", "6", "1".
std::string format_mebibytes(std::uint64_t bytes);

// The status an event becomes (it never carries a detail).
StatusUpdate status_for(const bundle_manager::OtaEvent& event);

// A reporter that stores and broadcasts each event's status.
bundle_manager::OtaReporter make_ota_reporter(StatusStore& store, Broadcast broadcast);

}  // namespace quillory::startup
