/*
 * Linux has no special spelling for long paths, so callers get a plain copy.
 */
#include "platform/extended_length.h"

namespace quillory::platform {

std::filesystem::path extended_length(const std::filesystem::path& path) { return path; }

}  // namespace quillory::platform
