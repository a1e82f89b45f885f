#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillory {

// True when the bytes are well-formed UTF-8. NUL bytes are valid characters here.
bool is_valid_utf8(std::string_view bytes);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string make_valid_utf8(std::string_view bytes);

// True for the code points with the Unicode White_Space property (U+0009..U+000D, U+0020, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_unicode_white_space(char32_t c);

// The text with A-Z as a-z and every other byte as it is: for names that compare without regard to case
// (schemes, host names, hexadecimal digits), never for text people read.
std::string ascii_lower(std::string_view text);

// The text without White_Space code points at either end. A byte that is not part of a valid sequence
// counts as itself and is never space.
std::string_view trim_unicode_space(std::string_view text);

// A path as text for people and JSON: its bytes, invalid sequences replaced.
std::string display_path(const std::filesystem::path& path);

// A path's text when it is valid Unicode (well-formed UTF-8 bytes on Linux, UTF-16 without unpaired
// surrogates on Windows); nothing otherwise.
std::optional<std::string> unicode_path_text(const std::filesystem::path& path);

// The path that UTF-8 text names: its bytes on Linux; on Windows the text in UTF-16, not in the system's
// ANSI code page that a plain string would be read in. Invalid sequences become U+FFFD there.
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace quillory
