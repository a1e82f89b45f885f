/*
 * Converts between clock times and the fixed UTC text. Formatting splits a time into a calendar
 * day and the time since its midnight; parsing checks the layout, then the numbers, and adds the
 * same two pieces together again.
 */
#include "base/utc_time.h"

#include <fmt/format.h>

namespace quillory {
namespace {

// The digits at [at, at + count) as a number, or -1 when one of them is not a digit.
int digits(std::string_view text, std::size_t at, std::size_t count) {
  // Does no bounds check of its own: parse_utc tests the text's length before calling.
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string format_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor goes towards the past before 1970 too: half a second before the epoch gives 23:59:59 on
  // 31 December 1969, where a plain cast would give midnight.
  const auto seconds = floor<std::chrono::seconds>(time);
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss clock(seconds - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count());
}

std::optional<std::chrono::sys_seconds> parse_utc(std::string_view text) {
  using namespace std::chrono;
  // The length is tested first, so the fixed positions read here and below exist.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text[19] != 'Z') {
    return std::nullopt;
  }
  const int y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  const int h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  // Month and day need only be digits here; date.ok() then refuses month 13 or 30 February. Second
  // 60 is refused, so a leap second does not parse.
  if (y < 0 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) return std::nullopt;
  const year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  if (!date.ok()) return std::nullopt;
  return sys_days(date) + hours(h) + minutes(mi) + seconds(s);
}

}  // namespace quillory
