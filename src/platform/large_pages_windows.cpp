/*
 * Ignores the buffer, so callers need no platform check.
 */
#include "platform/large_pages.h"

namespace quillory::platform {

void prefer_large_pages(std::span<std::uint8_t>) {}

}  // namespace quillory::platform
