/*
 * Checks that a log record becomes one line of date, time, target, level and message, with the
 * time in UTC.
 */
#include "base/logging.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace quillory {
namespace {

TEST(LogLineFormat, RecordIsOneLineWithUtcTimeTargetAndUpperCaseLevel) {
  using namespace std::chrono;
  // The 870 milliseconds are cut off, not rounded: 14:07:09.870 is written as 14:07:09.
  const auto when = sys_days{year{2024} / March / 5} + hours{14} + minutes{7} + seconds{9} + milliseconds{870};
  EXPECT_EQ(logs::format_record_line(when, "quillory_desktop_lib", spdlog::level::info,
                                     "second Quillory instance requested; focusing existing window"),
            "[2024-03-05][14:07:09][quillory_desktop_lib][INFO] second Quillory instance requested; focusing "
            "existing window");

  // Six levels give five words, since critical is written as ERROR too.
  const std::pair<spdlog::level::level_enum, const char*> levels[] = {
      {spdlog::level::err, "ERROR"}, {spdlog::level::critical, "ERROR"}, {spdlog::level::warn, "WARN"},
      {spdlog::level::info, "INFO"}, {spdlog::level::debug, "DEBUG"},    {spdlog::level::trace, "TRACE"},
  };
  for (auto [level, text] : levels) {
    // A bare date is midnight, which shows that zero hours, minutes and seconds keep two digits.
    EXPECT_EQ(logs::format_record_line(sys_days{year{1999} / December / 31}, "t", level, "m"),
              std::string("[1999-12-31][00:00:00][t][") + text + "] m");
  }
}

}  // namespace
}  // namespace quillory
