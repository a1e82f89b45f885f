#pragma once
// Flushing to the disk what a power cut must not lose: the bytes of written files, and the names in a
// folder (new entries, renames). Until then the system may keep them in memory only, in any order.

#include <filesystem>

#include "common/result.h"

namespace quillory::platform {

// The folder's entries, so that a file created or renamed in it survives a power cut under its new name.
// The error is the system's text alone.
Status sync_directory(const std::filesystem::path& dir);

// Every file and folder below `root`, and `root` itself. The error is the system's text alone.
Status sync_tree(const std::filesystem::path& root);

}  // namespace quillory::platform
