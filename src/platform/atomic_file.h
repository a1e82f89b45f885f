#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace quillory::platform {

// Replaces the file's content so that readers see either the old file or the new one, never a part:
// the text goes to a temporary file in the same directory, is flushed to disk, and is renamed over the
// old file. The error is the system's text alone.
Status replace_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace quillory::platform
