/*
 * Computes SHA-256 with OpenSSL's EVP interface, fed in pieces through update and ended by
 * finish_hex; sha256_hex runs the same steps for bytes already in memory.
 */
#include "bundle_manager/sha256.h"

#include <array>

#include <openssl/evp.h>

#include "bundle_manager/hex.h"

namespace quillory::bundle_manager {

struct Sha256::Context {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  if (context_->md) EVP_DigestInit_ex(context_->md.get(), EVP_sha256(), nullptr);
}
// Defaulted here because destroying context_ needs the complete Context, which the header only
// declares. A moved-from object holds no context, so it may only be assigned to or destroyed.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (context_->md) EVP_DigestUpdate(context_->md.get(), bytes.data(), bytes.size());
}

std::string Sha256::finish_hex() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  // Without a context (no memory for one) the digest stays all zeros, which no manifest names.
  if (context_->md) EVP_DigestFinal_ex(context_->md.get(), digest.data(), &length);
  return encode_hex(digest);
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish_hex();
}

}  // namespace quillory::bundle_manager
