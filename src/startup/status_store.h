#pragma once
// The latest start-up status of the process. Its lock is held only to update or copy, never while
// broadcasting.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "startup/launcher_status.h"

namespace quillory::startup {

class StatusStore {
 public:
  LauncherStatus snapshot() const;

  // Stores the new values, counts `seq` up by one and returns a copy of the whole record.
  LauncherStatus update(LauncherPhase phase, std::string message, std::optional<double> progress,
                        std::optional<std::string> detail);

 private:
  mutable std::mutex mutex_;
  LauncherStatus status_;
};

// Sends an event with a JSON payload to every page of the application.
using Broadcast = std::function<Status(std::string_view event, const nlohmann::ordered_json& payload)>;

// Stores the status, then broadcasts the copy as `launcher://status` after unlocking. A failed broadcast
// is ignored: pages can still read the store.
void report_status(StatusStore& store, const Broadcast& broadcast, LauncherPhase phase, std::string message,
                   std::optional<double> progress = std::nullopt, std::optional<std::string> detail = std::nullopt);

}  // namespace quillory::startup
