/*
 * Checks and repairs UTF-8 through GLib, and trims Unicode white space with a small decoder of its
 * own. The repair runs only on text that fails the check, so valid text comes back byte for byte,
 * NUL bytes included. Trimming does no validation first and returns a view into the caller's
 * bytes, which must outlive the result.
 */
#include "common/utf8.h"

#include <glib.h>

#include <utility>

namespace quillory {

bool is_valid_utf8(std::string_view bytes) {
  // GLib's check stops at a NUL byte, which UTF-8 allows; check the pieces between them instead.
  while (!bytes.empty()) {
    const std::size_t nul = bytes.find('\0');
    const std::string_view piece = bytes.substr(0, nul);
    if (!g_utf8_validate(piece.data(), static_cast<gssize>(piece.size()), nullptr)) return false;
    // No NUL was left, so the piece just checked was the last one; `nul + 1` would wrap to 0 here
    // and the loop would never end.
    if (nul == std::string_view::npos) break;
    bytes.remove_prefix(nul + 1);
  }
  return true;
}

std::string make_valid_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// Decodes the UTF-8 sequence at the front of `text`; an invalid byte counts as itself.
std::pair<char32_t, std::size_t> first_code_point(std::string_view text) {
  // The text must not be empty. The high bits of the first byte give the length: for C2 A0, 0xC2
  // >> 5 is 6, so two bytes, and (0x02 << 6) | 0x20 gives U+00A0.
  const auto b0 = static_cast<unsigned char>(text[0]);
  std::size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 1;
  if (length > text.size()) return {b0, 1};
  char32_t c = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return {c, length};
}

// Steps back over at most three continuation bytes to the lead byte, so E3 80 80 at the end gives
// 3. Empty text would make `size() - 1` wrap around.
std::size_t last_code_point_length(std::string_view text) {
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return text.size() - start;
}

}  // namespace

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

std::string display_path(const std::filesystem::path& path) { return make_valid_utf8(path.native()); }

}  // namespace quillory
