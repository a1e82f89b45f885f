#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillory {

// True when the bytes are well-formed UTF-8. NUL bytes are valid characters here.
bool is_valid_utf8(std::string_view bytes);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string make_valid_utf8(std::string_view bytes);

// A path as text for people and JSON: its bytes, invalid sequences replaced.
std::string display_path(const std::filesystem::path& path);

}  // namespace quillory
