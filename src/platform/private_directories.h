#pragma once
// Folders that hold the user's data and logs: on Linux nobody but the user may list or read them. Windows'
// per-user folders already are the user's alone, and new folders inherit that.

#include <filesystem>

#include "base/result.h"

namespace quillory::platform {

// Files in those folders: read and write for the user alone (Linux; Windows ignores it).
inline constexpr std::filesystem::perms kOwnerOnlyFile =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// Creates the folder and any missing parents, each new one 0700 on Linux. The folder itself, when it was
// there already (made by an earlier launcher) and is the user's, loses every right of others. The error
// is the system's text alone.
Status create_private_directories(const std::filesystem::path& dir);

}  // namespace quillory::platform
