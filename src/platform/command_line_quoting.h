#pragma once
// Windows hands a child one command-line string, and the child's C runtime splits it back into arguments
// by Microsoft's rules (quotes group, backslashes escape only in front of a quote). This builds that string
// so that every argument arrives unchanged and separate.

#include <string>
#include <string_view>
#include <vector>

namespace quillory::platform {

// The argument as the child's runtime must see it: unchanged when it is not empty and holds no space, tab,
// line feed, vertical tab or quote; otherwise in quotes, with the backslashes in front of each quote and at
// the end doubled and each quote escaped.
std::string quote_windows_argument(std::string_view argument);

// The program followed by the arguments, each quoted as above, separated by single spaces.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace quillory::platform
