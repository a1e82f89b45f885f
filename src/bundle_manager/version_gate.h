#pragma once
// Which bundles this application may run, and which version texts may name a bundle directory.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "bundle_manager/manifest.h"

namespace quillory::bundle_manager {

// The numbers of a version text: the part before the first '-' or '+', split at '.', each piece read as
// an unsigned 64-bit decimal; a piece that is empty, not all digits or too large counts as 0.
std::vector<std::uint64_t> version_parts(std::string_view version);

// Orders two version texts by their numbers, position by position; a missing position counts as 0, so
// 1.2 and 1.2.0-beta are equal.
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// Passes when the manifest names no minAppVersion or the application's version is not lower (missing
// positions count as 0). Error: "engine v{} requires Quillory {} or newer (this is {}); download the
// latest app from {website}".
Status check_min_app_version(const OtaManifest& manifest, std::string_view app_version, std::string_view website);

// A bundle version becomes a directory name, so it must be 1 to 64 bytes of ASCII letters, digits, '+',
// '-', '.' and '_', not ending in '.' (Windows drops trailing dots from names). Error: "invalid bundle version {}" with
// the text in quoted form.
Status check_bundle_version(std::string_view version);

}  // namespace quillory::bundle_manager
