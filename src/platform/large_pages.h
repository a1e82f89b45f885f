#pragma once
// Backing a large buffer that is about to be filled by large pages, where the system takes the hint.

#include <cstdint>
#include <span>

namespace quillory::platform {

// The whole 2 MiB stretches inside `buffer` are faulted in one large page at a time instead of 512 small
// ones (Linux, where transparent huge pages are on or left to the program). Filling a fresh archive of
// hundreds of megabytes otherwise spends much of its time in page faults. Only a hint: nothing changes
// where the system does not take it (Windows gives large pages only to privileged programs).
void prefer_large_pages(std::span<std::uint8_t> buffer);

}  // namespace quillory::platform
