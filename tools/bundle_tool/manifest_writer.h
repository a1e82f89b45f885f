#pragma once
// `manifest`: the update manifest for a packed archive, with its digest and signature.

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "bundle_manager/manifest.h"
#include "bundle_tool/signing_key.h"

namespace quillory::bundle_tool {

struct ManifestRequest {
  std::filesystem::path archive;
  std::string version;
  std::string url;  // where the distribution server will serve the archive
  std::optional<std::string> min_app_version;
};

// The manifest for the archive: its digest, its signature by `key` and its size. Refuses what the
// launcher would refuse: a version it cannot install, a url that is not http or https, an archive that
// is not a ZIP with server.js at its root.
Result<bundle_manager::OtaManifest> make_manifest(const ManifestRequest& request, const SigningKey& key);

// Pretty JSON with the keys in the order version, minAppVersion (when set), url, sha256, signature, size,
// and a final line feed.
std::string render_manifest(const bundle_manager::OtaManifest& manifest);

}  // namespace quillory::bundle_tool
