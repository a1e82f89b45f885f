/*
 * Reads version texts as lists of numbers, orders them, and tells from that whether the
 * application is new enough for a bundle. Comparing never fails, as unreadable pieces become 0, so
 * it says nothing about whether a text may name a directory; check_bundle_version tests that on
 * the characters themselves.
 */
#include "bundle_manager/version_gate.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/outside_text.h"

namespace quillory::bundle_manager {
namespace {

std::uint64_t piece_value(std::string_view piece) {
  if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // 18446744073709551616, one above the 64-bit maximum, is reported as out of range and so ranks
  // as 0.
  return ec == std::errc() && end == piece.data() + piece.size() ? value : 0;
}

// Neither slash nor backslash passes, so a version cannot add a level to the path it becomes part
// of.
bool allowed_in_version(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::vector<std::uint64_t> version_parts(std::string_view version) {
  // Cut before splitting, so dots in the suffix add no parts: 1.2.0-rc.3 gives 1, 2, 0.
  if (const auto suffix = version.find_first_of("-+"); suffix != std::string_view::npos) {
    version = version.substr(0, suffix);
  }
  std::vector<std::uint64_t> parts;
  for (;;) {
    const auto dot = version.find('.');
    // Without a dot, substr takes all that is left. An empty text thus gives a single 0, and 1..2
    // gives 1, 0, 2.
    parts.push_back(piece_value(version.substr(0, dot)));
    if (dot == std::string_view::npos) return parts;
    version.remove_prefix(dot + 1);
  }
}

// Numbers, not characters, decide, so 1.10 is above 1.9. Equal does not mean the same text; the
// update flow compares the texts themselves to find the installed version.
std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  const auto left = version_parts(a);
  const auto right = version_parts(b);
  for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    const std::uint64_t l = i < left.size() ? left[i] : 0;
    const std::uint64_t r = i < right.size() ? right[i] : 0;
    if (l != r) return l <=> r;
  }
  return std::strong_ordering::equal;
}

Status check_min_app_version(const OtaManifest& manifest, std::string_view app_version, std::string_view website) {
  if (!manifest.min_app_version) return {};
  // Suffixes do not count: an application 2.0.0-beta meets a minimum of 2.0.
  if (compare_versions(app_version, *manifest.min_app_version) >= 0) return {};
  return fail(fmt::format("engine v{} requires Quillory {} or newer (this is {}); download the latest app from {}",
                          escaped(manifest.version), escaped(*manifest.min_app_version), app_version, website));
}

Status check_bundle_version(std::string_view version) {
  // Windows stores a name without its trailing dots, so "1.0." would install into v1.0, and pruning the
  // versions other than the active one would then delete the running bundle.
  if (version.empty() || version.size() > 64 || !std::all_of(version.begin(), version.end(), allowed_in_version) ||
      version.back() == '.') {
    return fail("invalid bundle version " + quillory::quoted(version));
  }
  return {};
}

}  // namespace quillory::bundle_manager
