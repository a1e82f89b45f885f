/*
 * Fills a buffer from OpenSSL's RAND_bytes and prints it as hexadecimal, or returns an error with
 * OpenSSL's reason when no random bytes come.
 */
#include "base/random_token.h"

#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/rand.h>

#include "base/openssl_error.h"

namespace quillory {

Result<std::string> random_token(std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1) {
    return fail("the system's random source failed: " + openssl_reason());
  }
  // The width of two keeps leading zeros, so byte 0x0a gives "0a" and the length stays twice
  // `bytes`.
  return fmt::format("{:02x}", fmt::join(random, ""));
}

}  // namespace quillory
