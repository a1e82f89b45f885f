#include "platform/netstat_output.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>

namespace quillory::platform {
namespace {

// The UTF-8 forms of the non-ASCII Unicode whitespace characters (U+0085, U+00A0, U+1680, U+2000 to
// U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). Matching them on the raw bytes splits exactly as
// decoding first would: each starts with a lead byte, and a lead byte never sits inside a valid
// character, so a match can only begin where a decoded character begins.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// The length of the whitespace character at the start of `text`, or 0 when there is none.
std::size_t whitespace_length(std::string_view text) {
  const char c = text.front();
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  for (std::string_view space : kWideSpaces) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

// At most `limit` fields; a line with more than that is reported with limit + 1, which is enough to
// reject it.
std::vector<std::string_view> fields_of(std::string_view line, std::size_t limit) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  std::size_t field_start = std::string_view::npos;
  while (at < line.size() && fields.size() <= limit) {
    if (const std::size_t space = whitespace_length(line.substr(at)); space > 0) {
      if (field_start != std::string_view::npos) {
        fields.push_back(line.substr(field_start, at - field_start));
        field_start = std::string_view::npos;
      }
      at += space;
    } else {
      if (field_start == std::string_view::npos) field_start = at;
      ++at;
    }
  }
  if (field_start != std::string_view::npos && fields.size() <= limit) fields.push_back(line.substr(field_start));
  return fields;
}

// A signed 32-bit decimal number with an optional leading "+" or "-" and nothing else.
std::optional<std::int32_t> parse_pid(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::vector<std::int32_t> netstat_listening_pids(std::string_view output, std::uint16_t port, std::int32_t own_pid) {
  std::string port_suffix = ":";
  port_suffix += std::to_string(port);
  std::vector<std::int32_t> pids;
  while (!output.empty()) {
    const std::size_t newline = output.find('\n');
    std::string_view line = output.substr(0, newline);
    output.remove_prefix(newline == std::string_view::npos ? output.size() : newline + 1);

    const auto fields = fields_of(line, 5);
    if (fields.size() != 5) continue;
    if (!fields[0].starts_with("TCP") || !fields[1].ends_with(port_suffix) || !fields[2].ends_with(":0")) continue;
    const auto pid = parse_pid(fields[4]);
    if (pid && *pid != own_pid) pids.push_back(*pid);
  }
  std::ranges::sort(pids);
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  return pids;
}

}  // namespace quillory::platform
