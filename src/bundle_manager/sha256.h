#pragma once
// SHA-256 over bytes that arrive piece by piece, so that a download is digested while it is read.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quillory::bundle_manager {

class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::span<const std::uint8_t> bytes);
  // 64 lower-case hexadecimal digits of everything given so far; the digest cannot be continued after.
  std::string finish_hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The digest of all the bytes at once, in the same form.
std::string sha256_hex(std::span<const std::uint8_t> bytes);

}  // namespace quillory::bundle_manager
