#include "base/outside_text.h"

#include <cstdint>
#include <utility>

#include <fmt/format.h>

namespace quillory {
namespace {

// Control and format characters, separators other than the space, private use and non-characters: what
// a terminal or log viewer would not show as a visible glyph.
bool is_printable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  if (c == 0xAD || c == 0x61C || c == 0x180E) return false;
  if ((c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F)) return false;
  if (c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) || (c & 0xFFFE) == 0xFFFE) return false;
  if ((c >= 0xD800 && c <= 0xDFFF) || (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000) return false;
  if (c >= 0xE0000 && c <= 0xE0FFF) return false;
  return true;
}

// Decodes one UTF-8 sequence; a byte that does not start a valid sequence reads as U+FFFD.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t length = (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || length > text.size()) return {0xFFFD, 1};
  char32_t c = b0 & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, length};
}

// Quoted text escapes its backslashes, so that it reads back unambiguously; escaped text keeps them, so
// that a reason which already quotes JSON or a Windows path reads as it did.
void append_escaped(std::string& out, std::string_view text, bool quoting) {
  while (!text.empty()) {
    const auto [c, length] = next_code_point(text);
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if ((c == '"' || c == '\\') && quoting) {
          out += '\\';
          out += static_cast<char>(c);
        } else if (!is_printable(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else if (c == 0xFFFD && text.substr(0, length) != "\xEF\xBF\xBD") {
          out += "\\u{fffd}";
        } else {
          out += text.substr(0, length);
        }
    }
    text.remove_prefix(length);
  }
}

}  // namespace

std::string escaped(std::string_view outside) {
  std::string out;
  out.reserve(outside.size());
  append_escaped(out, outside, false);
  return out;
}

std::string quoted(std::string_view outside) {
  std::string out = "\"";
  append_escaped(out, outside, true);
  out += '"';
  return out;
}

}  // namespace quillory
