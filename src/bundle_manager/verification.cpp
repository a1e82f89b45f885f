/*
 * Compares an archive's digest with the manifest's and verifies its Ed25519 signature through
 * OpenSSL. verify_signature works from the key to the signature to the archive and stops at the
 * first failure, so a bad built-in key is reported whatever the manifest holds. The curve and
 * scalar tests use plain arithmetic on the encoded bytes and need no key object. Both leave no
 * state behind, and OpenSSL's error queue is emptied after use.
 */
#include "bundle_manager/verification.h"

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "base/outside_text.h"
#include "base/utf8.h"
#include "bundle_manager/hex.h"

namespace quillory::bundle_manager {
namespace {

constexpr std::string_view kBadPoint = "signature error: Cannot decompress Edwards point";
constexpr std::string_view kHighScalar = "signature error: Cannot use scalar with high-bit set";
constexpr std::string_view kBadEquation = "signature error: Verification equation was not satisfied";

// The order of the Ed25519 base point, 2^252 + 27742317777372353535851937790883648493, little endian.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                      0xa2, 0xde, 0xf9, 0xde, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// The curve constant d = -121665/121666 mod p.
constexpr const char* kCurveD = "37095705934669439343138083508754565189542113879843219016388785533085940283555";

struct BnCtxDeleter {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};

// BN_bin2bn reads big endian.
BIGNUM* from_little_endian(std::span<const std::uint8_t> bytes, BIGNUM* into) {
  return BN_lebin2bn(bytes.data(), static_cast<int>(bytes.size()), into);
}

}  // namespace

// `computed_hex` must already be lower-case hex, since only the manifest's side is normalized.
Status check_sha256(std::string_view computed_hex, std::string_view manifest_sha256) {
  if (ascii_lower(trim_unicode_space(manifest_sha256)) != computed_hex) {
    return fail(fmt::format("SHA-256 mismatch (expected {}, got {})", escaped(manifest_sha256), computed_hex));
  }
  return {};
}

Status verify_sha256(std::span<const std::uint8_t> archive, std::string_view manifest_sha256) {
  return check_sha256(sha256_hex(archive), manifest_sha256);
}

// A scalar and the same scalar plus the order satisfy the same equation, so only the reduced form
// is accepted; the order itself is refused.
bool is_below_group_order(std::span<const std::uint8_t, 32> scalar) {
  // Runs from byte 31, the most significant, down to 0, and the first difference decides. A top
  // byte of 0x0f is below 0x10 at once; 0x10 followed by zeros is settled at byte 15, where 0 is
  // below 0x14.
  for (std::size_t i = 32; i-- > 0;) {
    if (scalar[i] != kGroupOrder[i]) return scalar[i] < kGroupOrder[i];
  }
  return false;
}

bool is_curve_point(std::span<const std::uint8_t, 32> encoded) {
  // The encoding is y (255 bits, little endian) with the sign of x in the top bit. The point exists when
  // x^2 = (y^2 - 1) / (d y^2 + 1) has a root mod p = 2^255 - 19; OpenSSL's modular square root tells.
  std::array<std::uint8_t, 32> y_bytes{};
  std::copy(encoded.begin(), encoded.end(), y_bytes.begin());
  // The sign is set aside and its bit cleared, or y would come out 2^255 too large. Bytes 01 00 …
  // 80 give y = 1 and so x = 0, which the last test refuses because the sign is set.
  const bool x_negative = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7F;

  std::unique_ptr<BN_CTX, BnCtxDeleter> ctx(BN_CTX_new());
  if (!ctx) return false;
  BN_CTX_start(ctx.get());
  BIGNUM* p = BN_CTX_get(ctx.get());
  BIGNUM* d = BN_CTX_get(ctx.get());
  BIGNUM* y = BN_CTX_get(ctx.get());
  BIGNUM* yy = BN_CTX_get(ctx.get());
  BIGNUM* u = BN_CTX_get(ctx.get());
  BIGNUM* v = BN_CTX_get(ctx.get());
  BIGNUM* ratio = BN_CTX_get(ctx.get());
  BIGNUM* x = BN_CTX_get(ctx.get());
  // Once BN_CTX_get has failed, later calls fail too, so the last pointer answers for all of them.
  bool ok = x != nullptr;
  // Numbers from BN_CTX_get start at zero, so setting bit 255 gives exactly 2^255. Each step below
  // runs only while `ok` holds, and there is no return before BN_CTX_end.
  ok = ok && BN_set_bit(p, 255) && BN_sub_word(p, 19);
  ok = ok && BN_dec2bn(&d, kCurveD) != 0;
  // A y from p to 2^255 - 1 is reduced, not refused: p + 1 counts as 1.
  ok = ok && from_little_endian(y_bytes, y) != nullptr && BN_nnmod(y, y, p, ctx.get());
  ok = ok && BN_mod_sqr(yy, y, p, ctx.get());
  // For y = 0 the subtraction gives -1, which BN_nnmod brings back into range as p - 1.
  ok = ok && BN_copy(u, yy) != nullptr && BN_sub_word(u, 1) && BN_nnmod(u, u, p, ctx.get());
  ok = ok && BN_mod_mul(v, d, yy, p, ctx.get()) && BN_add_word(v, 1) && BN_nnmod(v, v, p, ctx.get());
  // The inverse exists for every y: -1 is a square mod p and d is not, so d y^2 + 1 is never 0.
  ok = ok && BN_mod_inverse(v, v, p, ctx.get()) != nullptr && BN_mod_mul(ratio, u, v, p, ctx.get());
  // BN_mod_sqrt checks its result and fails when `ratio` is not a square.
  ok = ok && BN_mod_sqrt(x, ratio, p, ctx.get()) != nullptr;
  // x = 0 has no negative twin, so its encoding with the sign bit set names no point.
  if (ok && BN_is_zero(x) && x_negative) ok = false;
  BN_CTX_end(ctx.get());
  // A missing square root leaves an error in the thread's queue, where a later OpenSSL caller
  // could take it for its own.
  ERR_clear_error();
  return ok;
}

Status verify_signature(std::span<const std::uint8_t> archive, std::string_view manifest_signature,
                        std::string_view public_key_hex) {
  auto key = decode_hex(public_key_hex);
  if (!key) return fail("Invalid embedded public key: " + key.error());
  // The size must be settled before the span below, which reads 32 bytes whatever the vector
  // holds.
  if (key->size() != 32) return fail("Embedded public key must be 32 bytes");
  if (!is_curve_point(std::span<const std::uint8_t, 32>(key->data(), 32))) {
    return fail(fmt::format("Invalid Ed25519 public key: {}", kBadPoint));
  }

  auto signature = decode_hex(trim_unicode_space(manifest_signature));
  if (!signature) return fail("Invalid signature hex: " + signature.error());
  if (signature->size() != 64) return fail("Signature must be 64 bytes");
  // The first 32 bytes of the signature encode a point, the last 32 the scalar tested here.
  if (!is_below_group_order(std::span<const std::uint8_t, 32>(signature->data() + 32, 32))) {
    return fail(fmt::format("Ed25519 verification failed: {}", kHighScalar));
  }

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), EVP_PKEY_free);
  if (!pkey) return fail(fmt::format("Invalid Ed25519 public key: {}", kBadPoint));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so no digest is named and the archive goes in as one piece.
  // EVP_DigestVerify can return 0 or a negative value on failure, hence the comparison with 1.
  const bool verified =
      ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), signature->data(), signature->size(), archive.data(), archive.size()) == 1;
  ERR_clear_error();
  if (!verified) return fail(fmt::format("Ed25519 verification failed: {}", kBadEquation));
  return {};
}

}  // namespace quillory::bundle_manager
