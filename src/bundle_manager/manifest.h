#pragma once
// The update manifest: the small JSON document on the distribution server that names the current engine
// bundle, and the fetch of it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "bundle_manager/distribution_request.h"

namespace quillory::bundle_manager {

// What a signed manifest adds: the fields only its signed statement carries, and the signature of that
// statement (manifest_statement.h) by the key bundles are signed with.
struct ManifestSigning {
  std::string platform;   // "linux-x64" or "windows-x64"
  std::string issued;     // UTC, "2026-12-17T14:07:33Z"
  std::string expires;    // the same form
  std::string signature;  // "manifestSignature": 128 hexadecimal digits

  bool operator==(const ManifestSigning&) const = default;
};

struct OtaManifest {
  std::string version;
  std::optional<std::string> min_app_version;  // "minAppVersion"
  std::string url;
  std::string sha256;
  std::string signature;
  std::optional<std::uint64_t> size;
  // Present when the manifest is signed.
  std::optional<ManifestSigning> signing;

  bool operator==(const OtaManifest&) const = default;
};

// A manifest longer than this is refused unread: a real one is a few hundred bytes.
inline constexpr std::size_t kManifestSizeCap = 64 * 1024;

// Reads the document. Extra keys are ignored; a duplicate key, a missing required key or a value of
// another type is an error; null counts as absent for the two optional keys. A manifest with a
// `manifestSignature` is signed, and then `platform`, `issued`, `expires` and `size` are required too.
// The error is the reason alone, without a label.
Result<OtaManifest> parse_manifest(std::string_view text);

struct ManifestFetch {
  std::string url;  // the build's manifest address
  DistributionAccess access;
  // Once for obtaining the response head, and once more for reading the body.
  std::chrono::milliseconds head_timeout{2500};
  std::chrono::milliseconds body_timeout{2500};
  http::MinimumSpeed minimum_speed = kMinimumSpeed;
};

// GET the manifest with a new client; a body over kManifestSizeCap is not read further. Errors: the
// client's own text when it cannot be built; "manifest fetch failed: {}", "manifest HTTP {}", "manifest
// parse failed: {}".
Result<OtaManifest> fetch_manifest(const ManifestFetch& fetch);

}  // namespace quillory::bundle_manager
