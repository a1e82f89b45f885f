#pragma once
// The update manifest: the small JSON document on the distribution server that names the current engine
// bundle, and the fetch of it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillory::bundle_manager {

struct OtaManifest {
  std::string version;
  std::optional<std::string> min_app_version;  // "minAppVersion"
  std::string url;
  std::string sha256;
  std::string signature;
  std::optional<std::uint64_t> size;

  bool operator==(const OtaManifest&) const = default;
};

// Reads the document. Extra keys are ignored; a duplicate key, a missing required key or a value of
// another type is an error; null counts as absent for the two optional keys. The error is the reason
// alone, without a label.
Result<OtaManifest> parse_manifest(std::string_view text);

struct ManifestFetch {
  std::string url;            // the build's manifest address
  std::string extra_ca_file;  // extra trusted roots, or empty
  // Once for obtaining the response head, and once more for reading the body.
  std::chrono::milliseconds head_timeout{2500};
  std::chrono::milliseconds body_timeout{2500};
};

// GET the manifest with a new client. Errors: the client's own text when it cannot be built;
// "manifest fetch failed: {}", "manifest HTTP {}", "manifest parse failed: {}".
Result<OtaManifest> fetch_manifest(const ManifestFetch& fetch);

}  // namespace quillory::bundle_manager
