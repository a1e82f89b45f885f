/*
 * Checks how text from outside is made fit for one line of output, and how UTC times are read and
 * written. Both are plain conversions tested from tables of input and expected result.
 */
#include "base/outside_text.h"

#include <gtest/gtest.h>

#include "base/utc_time.h"

namespace quillory {
namespace {

TEST(OutsideText, ControlCharactersCannotBreakALine) {
  // The NUL case gives its length of 5, as a plain literal would end at the NUL. Backslashes and
  // quotes pass through escaped unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"1.4.2", "1.4.2"},
      {"v1\nOTA bundle installed: v6.6.6", "v1\\nOTA bundle installed: v6.6.6"},
      {"a\r\tb", "a\\r\\tb"},
      {std::string("nul\0x", 5), "nul\\0x"},
      {"esc\x1b[2Jbell\x07", "esc\\u{1b}[2Jbell\\u{7}"},
      {"next line\xc2\x85, separator\xe2\x80\xa8, override\xe2\x80\xae",
       "next line\\u{85}, separator\\u{2028}, override\\u{202e}"},
      {"bad \xff byte", "bad \\u{fffd} byte"},
      {"C:\\path \"quoted\" \xc3\xa9", "C:\\path \"quoted\" \xc3\xa9"},
  };
  for (const auto& [outside, shown] : cases) EXPECT_EQ(escaped(outside), shown) << shown;
  // Unlike escaped, quoted also escapes backslashes and quotes, so the end of the text stays
  // clear.
  EXPECT_EQ(quoted("a\\b \"c\"\n"), R"("a\\b \"c\"\n")");
}

TEST(UtcTime, ReadsOnlyTheSignedForm) {
  const auto time = parse_utc("2026-12-17T14:07:33Z");
  ASSERT_TRUE(time);
  EXPECT_EQ(format_utc(*time), "2026-12-17T14:07:33Z");
  EXPECT_EQ(format_utc(std::chrono::sys_days(std::chrono::year(2028) / 2 / 29)), "2028-02-29T00:00:00Z");
  // Crosses the year: 14 days to 31 December and 16 more make 30.
  EXPECT_EQ(*parse_utc("2027-01-16T14:07:33Z") - *time, std::chrono::days(30));
  for (const char* bad : {"2026-12-17T14:07:33", "2026-12-17 14:07:33Z", "2026-02-30T00:00:00Z", "2026-12-17T24:00:00Z",
                          "2026-12-17T14:07:33+00:00", "+026-12-17T14:07:33Z", ""}) {
    EXPECT_FALSE(parse_utc(bad)) << bad;
  }
}

}  // namespace
}  // namespace quillory
