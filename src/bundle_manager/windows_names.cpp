/*
 * Turns down a component in stages: empty, holding a forbidden byte, ending in a dot or space, and
 * last, naming a device. The device check compares a lowercased stem, so case and extension make
 * no difference.
 */
#include "bundle_manager/windows_names.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"

namespace quillory::bundle_manager {
namespace {

bool is_device_name(std::string_view component) {
  // The device is found by the part before the first dot, with the spaces before that dot ignored.
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  // `Aux .txt` is cut to `Aux `, loses its space and is compared as `aux`.
  const std::string lower = ascii_lower(stem);
  static constexpr std::array<std::string_view, 4> kDevices = {"con", "prn", "aux", "nul"};
  if (std::find(kDevices.begin(), kDevices.end(), lower) != kDevices.end()) return true;
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) && lower[3] >= '1' &&
         lower[3] <= '9';
}

}  // namespace

bool windows_can_hold(std::string_view component) {
  if (component.empty()) return false;
  for (const char c : component) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and be
    // refused as control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) return false;
    if (std::string_view("<>:\"|?*").find(c) != std::string_view::npos) return false;
  }
  if (component.back() == '.' || component.back() == ' ') return false;
  return !is_device_name(component);
}

}  // namespace quillory::bundle_manager
