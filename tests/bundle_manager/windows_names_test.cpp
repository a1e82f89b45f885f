// Which entry names Windows can hold as written.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bundle_manager/windows_names.h"

namespace quillory::bundle_manager {
namespace {

TEST(WindowsNames, RefusesDevicesStreamsTrailingDotsAndSpacesAndControlCharacters) {
  // Near misses: a device name counts only as the whole part before the first dot, and COM and LPT
  // need one digit from 1 to 9, so COM0 and com10 are held.
  const std::vector<std::string> held = {"server.js", "icon.fig", "console.js", "COM0",         "com10.js", "LPT",
                                         "a b",       ".env",     "x..y",       "caf\u00e9.js", "nul-ish"};
  for (const std::string& name : held) EXPECT_TRUE(windows_can_hold(name)) << name;
  // Device names are refused in either case and with any extension, even with a space before the
  // dot. The length 8 keeps the bytes after the NUL.
  const std::vector<std::string> refused = {
      "CON",         "con",      "Con.js", "nul.txt", "AUX",       "prn.tar.gz",
      "COM1",        "com9.log", "LPT1",   "lpt9.x",  "CON .js",   "data:stream",
      "file::$DATA", "name.",    "name ",  "..",      "tab\there", std::string("nul\0byte", 8),
      "a\x1f",       "what?",    "star*",  "pipe|",   "<angle>",   "quote\""};
  for (const std::string& name : refused) EXPECT_FALSE(windows_can_hold(name)) << name;
}

}  // namespace
}  // namespace quillory::bundle_manager
