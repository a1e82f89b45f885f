#include "base/utf8.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quillory {
namespace {

using namespace std::string_view_literals;

TEST(Utf8, WellFormedSequencesOnly) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},  // 2, 3 and 4 bytes
      {"a\0b"sv, true},                                     // NUL is a character
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true},               // U+FFFF, U+10FFFF
      {"\xC0\x80", false},                                  // overlong NUL
      {"\xE0\x80\x80", false},                              // overlong 3-byte
      {"\xF0\x80\x80\x80", false},                          // overlong 4-byte
      {"\xED\xA0\x80", false},                              // surrogate U+D800
      {"\xF4\x90\x80\x80", false},                          // above U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xE2\x82", false},  // cut short
      {"\x80", false},      // lone continuation
      {"\xC3\x28", false},  // continuation missing
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
}

TEST(Utf8, MendingReplacesEachBadByte) {
  EXPECT_EQ(make_valid_utf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(make_valid_utf8("a\0b"sv), "a\0b"sv);  // valid text keeps its NUL
  EXPECT_EQ(make_valid_utf8("a\xFF"
                            "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(make_valid_utf8("\xE2\x82!"), "\xEF\xBF\xBD\xEF\xBF\xBD!");
  EXPECT_EQ(make_valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // Text that needs mending loses its NULs too, since it is shown to people.
  EXPECT_EQ(make_valid_utf8("\xFF\0x"sv), "\xEF\xBF\xBD\xEF\xBF\xBDx");
}

TEST(AsciiLower, FoldsOnlyAToZ) {
  // Bytes of other letters (É, Ä as UTF-8) and every other byte stay as they are.
  EXPECT_EQ(ascii_lower("LocalHost-09_AZ az\xC3\x89\xC3\x84@[]`{"), "localhost-09_az az\xC3\x89\xC3\x84@[]`{");
}

}  // namespace
}  // namespace quillory
