/*
 * Converts bytes to lower-case hexadecimal text and back. Decoding checks the whole text first and
 * converts it second, so a caller gets either every byte or an error, and the converting loop
 * needs no check of its own.
 */
#include "bundle_manager/hex.h"

#include <fmt/format.h>

#include "base/outside_text.h"

namespace quillory::bundle_manager {
namespace {

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character starting at byte `at` (a whole UTF-8 sequence, so the message shows what the user typed)
// and its position counted in characters.
struct Located {
  std::string_view character;
  std::size_t position;
};

Located locate(std::string_view text, std::size_t at) {
  std::size_t position = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++position;
  }
  // Takes in the continuation bytes (10xxxxxx) that follow, so that é, the bytes C3 A9, is quoted
  // whole instead of cut in half.
  std::size_t end = at + 1;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  return {text.substr(at, end - at), position};
}

}  // namespace

std::string encode_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

Result<std::vector<std::uint8_t>> decode_hex(std::string_view text) {
  // Counts bytes, and comes before the digits: "abg" is refused for its length, not for the g.
  if (text.size() % 2 != 0) return fail("Odd number of digits");
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (digit_value(text[i]) < 0) {
      const Located bad = locate(text, i);
      return fail(fmt::format("Invalid character '{}' at position {}", escaped(bad.character), bad.position));
    }
  }
  std::vector<std::uint8_t> bytes(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Both values lie in 0 to 15 after the check above; "a3" gives 10 << 4 | 3, which is 163.
    bytes[i] = static_cast<std::uint8_t>(digit_value(text[2 * i]) << 4 | digit_value(text[2 * i + 1]));
  }
  return bytes;
}

}  // namespace quillory::bundle_manager
