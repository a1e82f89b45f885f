#pragma once
// The start-up status a launcher page shows, and its JSON form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillory::startup {

enum class LauncherPhase { checking, downloading, installing, starting, ready, error };

std::string_view phase_text(LauncherPhase phase);

struct LauncherStatus {
  std::uint64_t seq = 0;
  LauncherPhase phase = LauncherPhase::checking;
  std::string message;
  std::optional<double> progress;     // fraction of a download of known size, 0 to 1
  std::optional<std::string> detail;  // the error text of a failed run
  // Something the user should know about this run although it went on, such as an update that failed to
  // start and gave way to the bundle that ran before; kept until the next run begins.
  std::optional<std::string> notice;

  bool operator==(const LauncherStatus&) const = default;
};

// {"seq":…,"phase":…,"message":…,"progress":…,"detail":…} in that order; a non-finite progress is null.
// A notice follows as "notice" only when there is one, so that the usual record keeps its five keys.
nlohmann::ordered_json to_json(const LauncherStatus& status);

inline constexpr std::string_view kStatusEvent = "launcher://status";

}  // namespace quillory::startup
