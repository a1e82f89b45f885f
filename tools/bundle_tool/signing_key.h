#pragma once
// The maker's Ed25519 signing key: made by `keygen`, kept in a PEM file (PKCS #8, as the openssl command
// line reads and writes it) and used by `manifest` to sign archives.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "base/result.h"

namespace quillory::bundle_tool {

class SigningKey {
 public:
  // A new random key.
  static Result<SigningKey> generate();
  // Reads a PEM private key; anything but an Ed25519 key is refused.
  static Result<SigningKey> from_pem(std::string_view pem);
  static Result<SigningKey> load(const std::filesystem::path& file);

  std::string private_pem() const;
  // The 32-byte public key as 64 lower-case hexadecimal digits, the form a build is configured with.
  std::string public_key_hex() const;
  // The 64-byte Ed25519 signature of the bytes as 128 lower-case hexadecimal digits.
  std::string sign_hex(std::span<const std::uint8_t> message) const;

 private:
  explicit SigningKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}
  std::shared_ptr<EVP_PKEY> key_;
};

// Writes the private key to a new file readable by its owner only (mode 0600). An existing file is
// never overwritten.
Status write_private_key(const std::filesystem::path& file, const SigningKey& key);

}  // namespace quillory::bundle_tool
