#include "base/utf8.h"

#include <utility>

namespace quillory {
namespace {

// The length of the well-formed UTF-8 sequence at the front of `bytes` (the table of well-formed byte
// sequences in the Unicode standard: no overlong forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t well_formed_length(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char b0 = at(0);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  if (at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (at(i) < 0x80 || at(i) > 0xBF) return 0;
  }
  return length;
}

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t length = well_formed_length(bytes);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

std::string make_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  // Each byte that starts no well-formed sequence becomes one U+FFFD, and so does a NUL: text that needed
  // mending is shown to people, where a NUL would cut it short.
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  while (!bytes.empty()) {
    const std::size_t length = bytes[0] == '\0' ? 0 : well_formed_length(bytes);
    if (length == 0) {
      out += kReplacementCharacter;
      bytes.remove_prefix(1);
    } else {
      out += bytes.substr(0, length);
      bytes.remove_prefix(length);
    }
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Decodes the UTF-8 sequence at the front of `text`; an invalid byte counts as itself.
std::pair<char32_t, std::size_t> first_code_point(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  std::size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 1;
  if (length > text.size()) return {b0, 1};
  char32_t c = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return {c, length};
}

std::size_t last_code_point_length(std::string_view text) {
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return text.size() - start;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string_view trim_unicode_space(std::string_view text) {
  while (!text.empty()) {
    const auto [c, length] = first_code_point(text);
    if (!is_unicode_white_space(c)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    const std::size_t length = last_code_point_length(text);
    if (!is_unicode_white_space(first_code_point(text.substr(text.size() - length)).first)) break;
    text.remove_suffix(length);
  }
  return text;
}

std::string display_path(const std::filesystem::path& path) {
  // Linux paths are bytes and come back as they are; Windows paths are UTF-16 and convert, failing only
  // on an unpaired surrogate.
  try {
    const std::u8string text = path.u8string();
    return make_valid_utf8(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  } catch (const std::exception&) {
    return std::string(kReplacementCharacter);
  }
}

std::optional<std::string> unicode_path_text(const std::filesystem::path& path) {
  try {
    const std::u8string text = path.u8string();
    std::string bytes(reinterpret_cast<const char*>(text.data()), text.size());
    if (!is_valid_utf8(bytes)) return std::nullopt;
    return bytes;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::filesystem::path path_from_utf8(std::string_view text) {
  const auto as_u8 = [](std::string_view bytes) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(bytes.data()), bytes.size()));
  };
  try {
    return as_u8(text);
  } catch (const std::exception&) {
    return as_u8(make_valid_utf8(text));
  }
}

}  // namespace quillory
