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
  bool operator==(const OtaInstalling&) const = default;
};

using OtaEvent = std::variant<OtaChecking, OtaDownloading, OtaInstalling>;

// Called synchronously on the update flow's thread; must return quickly.
using OtaReporter = std::function<void(const OtaEvent&)>;

}  // namespace quillory::bundle_manager
