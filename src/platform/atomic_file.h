#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace quillory::platform {

// Replaces the file's content so that readers see either the old file or the new one, never a part:
// the text goes to a temporary file in the same directory, is flushed to disk, and is renamed over the
// old file; then the directory is flushed, so that the new file survives a power cut too. The error is
// the system's text alone. The new file has the permissions on Linux. `before_rename` runs once the
// temporary file is flushed (tests stop there).
Status replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                               std::filesystem::perms permissions = std::filesystem::perms(0644),
                               const std::function<void()>& before_rename = {});

}  // namespace quillory::platform
