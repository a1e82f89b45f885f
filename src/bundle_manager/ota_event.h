#pragma once
// What the update flow tells the launcher while it works.

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

namespace quillory::bundle_manager {

struct OtaChecking {
  bool operator==(const OtaChecking&) const = default;
};
struct OtaDownloading {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;  // expected bytes, when known
  bool operator==(const OtaDownloading&) const = default;
};
struct OtaInstalling {
  // While the archive is unpacked: the bytes written so far of the total its entries declare. Nothing
  // while it is verified, where nothing can be counted.
  std::optional<std::uint64_t> unpacked;
  std::uint64_t total = 0;
  bool operator==(const OtaInstalling&) const = default;
};

using OtaEvent = std::variant<OtaChecking, OtaDownloading, OtaInstalling>;

// Called synchronously on the update flow's thread, or, while the archive is unpacked, on one of the
// threads that unpack it; never from two threads at once. Must return quickly.
using OtaReporter = std::function<void(const OtaEvent&)>;

}  // namespace quillory::bundle_manager
