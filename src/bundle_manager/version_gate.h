#pragma once
// Which bundles this application may run, and which version texts may name a bundle directory.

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

// Passes when the manifest names no minAppVersion or the application's version is not lower (missing
// positions count as 0). Error: "engine v{} requires Quillory {} or newer (this is {}); download the
// latest app from {website}".
Status check_min_app_version(const OtaManifest& manifest, std::string_view app_version, std::string_view website);

// A bundle version becomes a directory name, so it must be 1 to 64 bytes of ASCII letters, digits, '+',
// '-', '.' and '_'. Error: "invalid bundle version {}" with the text in quoted form.
Status check_bundle_version(std::string_view version);

// The text in double quotes with \\, \", \t, \r, \n and \0 escaped, and other characters that cannot be
// printed written as \u{hex}.
std::string quoted(std::string_view text);

}  // namespace quillory::bundle_manager
