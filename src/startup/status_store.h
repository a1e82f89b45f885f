#pragma once
// The latest start-up status of the process. Its lock is held only to update or copy, never while
// broadcasting.

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "startup/launcher_status.h"

namespace quillory::startup {

class StatusStore {
 public:
  LauncherStatus snapshot() const;

  // Stores the new values, counts `seq` up by one and returns a copy of the whole record.
  LauncherStatus update(LauncherPhase phase, std::string message, std::optional<double> progress,
                        std::optional<std::string> detail);

  // Sets or clears the notice that every later status carries; it does not count as a status of its own.
  void set_notice(std::optional<std::string> notice);

 private:
  mutable std::mutex mutex_;
  LauncherStatus status_;
};

// Which statuses, in their JSON form, are worth a line in the application log. A slow download sends up to
// ten statuses a second, which would leave a size-limited log with nothing older than a few seconds; so a
// status is logged when its phase differs from the one before, and so is every `ready` and `error`. The
// last of a phase's repeated statuses (a download's final count) is logged when the next phase begins.
// Safe from any thread.
class StatusLogFilter {
 public:
  // The statuses to log now for one just sent, oldest first.
  std::vector<nlohmann::ordered_json> admit(const nlohmann::ordered_json& status);

 private:
  std::mutex mutex_;
  std::optional<nlohmann::ordered_json> previous_;
  bool previous_logged_ = false;
};

// Sends an event with a JSON payload to every page of the application.
using Broadcast = std::function<Status(std::string_view event, const nlohmann::ordered_json& payload)>;

// Stores the status, then broadcasts the copy as `launcher://status` after unlocking. A failed broadcast
// is ignored: pages can still read the store.
void report_status(StatusStore& store, const Broadcast& broadcast, LauncherPhase phase, std::string message,
                   std::optional<double> progress = std::nullopt, std::optional<std::string> detail = std::nullopt);

}  // namespace quillory::startup
