#pragma once
// Proof that a downloaded archive is the one the maker published: its SHA-256 digest must equal the
// manifest's, and its Ed25519 signature must verify against the public key built into the program.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "bundle_manager/sha256.h"

namespace quillory::bundle_manager {

// The archive's digest, as sha256_hex gives it, against the manifest's, which is compared trimmed and in
// lower case; the error shows it as written.
Status check_sha256(std::string_view computed_hex, std::string_view manifest_sha256);

// check_sha256 with the digest of these bytes.
Status verify_sha256(std::span<const std::uint8_t> archive, std::string_view manifest_sha256);

// Pure Ed25519 over the whole archive. The key is the build's 64-digit hexadecimal public key; the
// signature is the manifest's text (white space around it is ignored).
Status verify_signature(std::span<const std::uint8_t> archive, std::string_view manifest_signature,
                        std::string_view public_key_hex);

// The checks made before OpenSSL verifies, so that their failures can be told apart.
// True when the 32 bytes are the encoding of a point on the curve.
bool is_curve_point(std::span<const std::uint8_t, 32> encoded);
// True when the little-endian scalar is below the order of the base point.
bool is_below_group_order(std::span<const std::uint8_t, 32> scalar);

}  // namespace quillory::bundle_manager
