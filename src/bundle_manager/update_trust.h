#pragma once
// What the launcher remembers of its distribution server between runs, so that a server without the
// signing key cannot take it back to an older bundle, strip the signatures it once sent, or replay an
// older signed manifest. Kept in `update-trust.json` beside active.json:
//
//   {"highestVersion": "1.4.2", "signedManifests": true, "newestIssued": "2026-12-17T14:07:33Z"}

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "bundle_manager/manifest.h"

namespace quillory::bundle_manager {

struct UpdateTrust {
  // The highest bundle version ever installed, by compare_versions.
  std::optional<std::string> highest_version;
  // A valid signed manifest has come from the server: from then on every manifest must be signed.
  bool signed_manifests = false;
  // The `issued` time of the newest valid signed manifest seen.
  std::optional<std::string> newest_issued;

  bool operator==(const UpdateTrust&) const = default;
};

std::optional<UpdateTrust> parse_update_trust(std::string_view text);
std::string render_update_trust(const UpdateTrust& trust);

// What the file holds; nothing remembered when it is missing. A file that cannot be read is logged and
// counts as nothing remembered.
UpdateTrust read_update_trust();
// Replaces the file atomically and durably.
Status write_update_trust(const UpdateTrust& trust);

// The rules, before anything of the manifest's bundle is fetched; the trust already counts the bundle
// installed now (after_install). Errors: "manifest is not signed, but this server has sent signed
// manifests before", "signed manifest issued {} is older than one seen before ({})", "unsigned manifest
// names v{}, older than v{} installed before; only a signed manifest may go back to an older version".
Status check_update_trust(const OtaManifest& manifest, const UpdateTrust& trust);

// The trust after a valid signed manifest has been seen.
UpdateTrust after_signed_manifest(UpdateTrust trust, const OtaManifest& manifest);
// The trust after `version` has been installed (the highest version rises to it).
UpdateTrust after_install(UpdateTrust trust, std::string_view version);

}  // namespace quillory::bundle_manager
