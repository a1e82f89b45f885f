/*
 * Makes, loads, stores and uses an Ed25519 key through OpenSSL. A key enters by generation or from
 * PEM text, and both ways end in the private constructor, so a SigningKey that was handed out
 * holds an Ed25519 key. Copies share one OpenSSL key, which is freed with the last of them. Binary
 * results leave as hexadecimal text, and the private key leaves only as PEM.
 */
#include "bundle_tool/signing_key.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <openssl/pem.h>

#include "base/openssl_error.h"
#include "base/system_error.h"
#include "base/utf8.h"
#include "bundle_manager/hex.h"
#include "bundle_tool/private_file.h"

namespace quillory::bundle_tool {
namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

}  // namespace

Result<SigningKey> SigningKey::generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key == nullptr) return fail("cannot make an Ed25519 key: " + openssl_reason());
  return SigningKey(std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free));
}

Result<SigningKey> SigningKey::from_pem(std::string_view pem) {
  // The BIO reads the caller's bytes in place without copying them, so `pem` has to stay alive
  // until parsing is done.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (key == nullptr) return fail("not a PEM private key: " + openssl_reason());
  // Ownership is taken before the type check, so a key of another type is freed when it is
  // refused.
  std::shared_ptr<EVP_PKEY> owned(key, EVP_PKEY_free);
  if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) return fail("not an Ed25519 private key");
  return SigningKey(std::move(owned));
}

Result<SigningKey> SigningKey::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(fmt::format("cannot read key file {}: {}", display_path(file), system_error_text(errno)));
  std::ostringstream text;
  text << in.rdbuf();
  // Parsing is left to from_pem, and its message gets the file name put in front.
  auto key = from_pem(text.str());
  if (!key) return fail(fmt::format("key file {}: {}", display_path(file), key.error()));
  return key;
}

// The null cipher means the PEM text is not encrypted: whoever reads it has the key.
std::string SigningKey::private_pem() const {
  Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the BIO, so they are copied into the string before the BIO is freed on
  // return.
  return std::string(data, static_cast<std::size_t>(length));
}

std::string SigningKey::public_key_hex() const {
  std::array<std::uint8_t, 32> raw{};
  // Goes in as the buffer's capacity and comes back as the number of bytes written.
  std::size_t length = raw.size();
  EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length);
  return bundle_manager::encode_hex(std::span(raw.data(), length));
}

std::string SigningKey::sign_hex(std::span<const std::uint8_t> message) const {
  std::array<std::uint8_t, 64> signature{};
  std::size_t length = signature.size();
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing. For the same reason the message is
  // signed in one call and not fed in pieces.
  EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
  EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size());
  return bundle_manager::encode_hex(std::span(signature.data(), length));
}

Status write_private_key(const std::filesystem::path& file, const SigningKey& key) {
  return write_new_private_file(file, key.private_pem());
}

}  // namespace quillory::bundle_tool
