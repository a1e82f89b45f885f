#include "bundle_manager/version_gate.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace quillory::bundle_manager {
namespace {

std::uint64_t piece_value(std::string_view piece) {
  if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  return ec == std::errc() && end == piece.data() + piece.size() ? value : 0;
}

bool allowed_in_version(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.' || c == '_';
}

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

}  // namespace

std::vector<std::uint64_t> version_parts(std::string_view version) {
  if (const auto suffix = version.find_first_of("-+"); suffix != std::string_view::npos) {
    version = version.substr(0, suffix);
  }
  std::vector<std::uint64_t> parts;
  for (;;) {
    const auto dot = version.find('.');
    parts.push_back(piece_value(version.substr(0, dot)));
    if (dot == std::string_view::npos) return parts;
    version.remove_prefix(dot + 1);
  }
}

Status check_min_app_version(const OtaManifest& manifest, std::string_view app_version, std::string_view website) {
  if (!manifest.min_app_version) return {};
  const auto app = version_parts(app_version);
  const auto minimum = version_parts(*manifest.min_app_version);
  for (std::size_t i = 0; i < std::max(app.size(), minimum.size()); ++i) {
    const std::uint64_t a = i < app.size() ? app[i] : 0;
    const std::uint64_t m = i < minimum.size() ? minimum[i] : 0;
    if (a > m) return {};
    if (a < m) {
      return fail(fmt::format("engine v{} requires Quillory {} or newer (this is {}); download the latest app from {}",
                              manifest.version, *manifest.min_app_version, app_version, website));
    }
  }
  return {};
}

Status check_bundle_version(std::string_view version) {
  if (version.empty() || version.size() > 64 || !std::all_of(version.begin(), version.end(), allowed_in_version)) {
    return fail("invalid bundle version " + quoted(version));
  }
  return {};
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const auto [c, length] = next_code_point(text);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (!is_printable(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else if (c == 0xFFFD && text.substr(0, length) != "\xEF\xBF\xBD") {
          out += "\\u{fffd}";
        } else {
          out += text.substr(0, length);
        }
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

}  // namespace quillory::bundle_manager
