#pragma once
// Points in time as signed documents carry them: UTC to the second, "2026-12-17T14:07:33Z", a form
// whose texts sort as their times do.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quillory {

// The time, rounded down to the second, as "YYYY-MM-DDTHH:MM:SSZ".
std::string format_utc(std::chrono::system_clock::time_point time);

// Reads exactly that form (20 characters, a valid date and time of day); anything else is none.
std::optional<std::chrono::sys_seconds> parse_utc(std::string_view text);

}  // namespace quillory
