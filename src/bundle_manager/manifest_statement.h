#pragma once
// The statement a signed manifest's signature covers. The manifest's JSON is never signed as it stands
// (no two tools write JSON alike); the signer and the launcher both build this text from the manifest's
// values and sign or verify its UTF-8 bytes with Ed25519, with the key bundles are signed with:
//
//   quillory-manifest-v1
//   platform=linux-x64
//   version=1.4.2
//   url=https://dist.example/engine-1.4.2.zip
//   size=123456
//   sha256=<the manifest's sha256, as written>
//   minAppVersion=1.1.0          (nothing after "=" when the manifest names none)
//   issued=2026-12-17T14:07:33Z
//   expires=2027-01-16T14:07:33Z
//
// Each line ends with a line feed, the last one too; values stand exactly as the manifest writes them
// (size in decimal digits), and none may hold a control character.

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"
#include "bundle_manager/manifest.h"

namespace quillory::bundle_manager {

inline constexpr std::string_view kStatementHeader = "quillory-manifest-v1";

// The statement of a signed manifest. Errors: the manifest is not signed or states no size; a value
// holds a control character.
Result<std::string> manifest_statement(const OtaManifest& manifest);

// Proves a signed manifest: its statement's signature against the build's public key, then that it is
// for this platform, that its times are UTC times in the statement's form, and that it has not expired.
// Errors: "manifest signature: {}" with the reason, "signed manifest is for {}, not {}", "signed manifest
// has an invalid {} time {}", "signed manifest expired at {} (it is now {}); the distribution server
// must publish a fresh one".
Status check_signed_manifest(const OtaManifest& manifest, std::string_view platform, std::string_view public_key_hex,
                             std::chrono::system_clock::time_point now);

}  // namespace quillory::bundle_manager
