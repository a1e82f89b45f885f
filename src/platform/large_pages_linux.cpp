#include "platform/large_pages.h"

#include <sys/mman.h>

namespace quillory::platform {

void prefer_large_pages(std::span<std::uint8_t> buffer) {
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (begin + buffer.size()) & ~(kLargePage - 1);
  if (last <= first) return;
  // A refusal (no such support, or the system's setting says never) leaves the small pages.
  static_cast<void>(::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE));
}

}  // namespace quillory::platform
