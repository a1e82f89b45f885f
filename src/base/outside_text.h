#pragma once
// Text that came from outside the program (a manifest, a server, a URL) as it may appear in a log record
// or a message: its control characters escaped, so that it can neither end a line nor forge another.
// Every outside string is passed through here before it is formatted into anything people read.

#include <string>
#include <string_view>

namespace quillory {

// The text with tab, carriage return, line feed and NUL as \t, \r, \n and \0; every other character that cannot be
// printed (control and format characters, line and paragraph separators, bidirectional overrides, private use,
// non-characters, invalid UTF-8) as \u{hex}; all other characters as they are.
std::string escaped(std::string_view outside);

// escaped() in double quotes, with a double quote written as \" and a backslash as two.
std::string quoted(std::string_view outside);

}  // namespace quillory
