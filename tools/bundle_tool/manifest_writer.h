#pragma once
// `manifest`: the update manifest for a packed archive, with its digest and signature.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "bundle_manager/manifest.h"
#include "bundle_tool/signing_key.h"

namespace quillory::bundle_tool {

inline constexpr std::string_view kPlatforms[] = {"linux-x64", "windows-x64"};

struct ManifestRequest {
  std::filesystem::path archive;
  std::string version;
  std::string url;  // where the distribution server will serve the archive
  std::optional<std::string> min_app_version;
  std::string platform = "linux-x64";
  std::chrono::seconds expires_in = std::chrono::days(30);
  std::chrono::system_clock::time_point issued = std::chrono::system_clock::now();
};

// The signed manifest for the archive: its digest, its signature by `key` and its size, and the
// statement of those with the platform, the issued time and the expiry signed by the same key. Refuses
// what the launcher would refuse: a version it cannot install, a url that is not https (plain http only to
// 127.0.0.1, for a test configuration), an archive that is not a ZIP with server.js at its root, an
// unknown platform, a span that is not positive.
Result<bundle_manager::OtaManifest> make_manifest(const ManifestRequest& request, const SigningKey& key);

// Signs the manifest's statement with `key` (manifest_statement.h) and writes the signature into it.
Status sign_statement(bundle_manager::OtaManifest& manifest, const SigningKey& key);

// Pretty JSON with the keys in the order version, minAppVersion (when set), url, sha256, signature, size,
// then for a signed manifest platform, issued, expires and manifestSignature, and a final line feed.
std::string render_manifest(const bundle_manager::OtaManifest& manifest);

}  // namespace quillory::bundle_tool
