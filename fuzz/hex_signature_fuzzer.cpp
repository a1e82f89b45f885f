// The manifest's digest and signature texts, the hexadecimal decoder under them, and the build's key.
// Input: key text, a line feed, signature text, a line feed, then the archive bytes; without line feeds
// the whole input is the signature, checked against a real key.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "bundle_manager/hex.h"
#include "bundle_manager/verification.h"
#include "fuzz_check.h"

using namespace quillory;
using quillory::fuzz::require;

namespace {

// A key on the curve, so that signatures get past the key checks.
constexpr std::string_view kRealKey = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

bool one_of_the_texts(const std::string& error) {
  for (const std::string_view prefix :
       {"Invalid embedded public key: ", "Embedded public key must be 32 bytes", "Invalid Ed25519 public key: ",
        "Invalid signature hex: ", "Signature must be 64 bytes", "Ed25519 verification failed: "}) {
    if (error.starts_with(prefix)) return true;
  }
  return false;
}

void check_decoder(std::string_view text) {
  auto bytes = bundle_manager::decode_hex(text);
  if (!bytes) {
    require(bytes.error() == "Odd number of digits" || bytes.error().starts_with("Invalid character '"),
            "the decoder fails with one of its two texts");
    return;
  }
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; });
  require(bundle_manager::encode_hex(*bytes) == lower, "decoded digits encode back to themselves");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzz::as_text(data, size);
  std::string_view key = kRealKey;
  std::string_view signature = input;
  std::span<const std::uint8_t> archive;
  if (const auto first = input.find('\n'); first != std::string_view::npos) {
    const auto second = input.find('\n', first + 1);
    if (second != std::string_view::npos) {
      key = input.substr(0, first);
      signature = input.substr(first + 1, second - first - 1);
      archive = std::span<const std::uint8_t>(data + second + 1, size - second - 1);
    }
  }
  check_decoder(key);
  check_decoder(signature);

  const auto verified = bundle_manager::verify_signature(archive, signature, key);
  require(verified.has_value() || one_of_the_texts(verified.error()), "a refused signature ends in one of its texts");

  const auto digest = bundle_manager::verify_sha256(archive, signature);
  require(digest.has_value() || digest.error().starts_with("SHA-256 mismatch (expected "),
          "a refused digest ends in its text");
  require(bundle_manager::verify_sha256(archive, bundle_manager::sha256_hex(archive)).has_value(),
          "an archive matches its own digest");
  return 0;
}
