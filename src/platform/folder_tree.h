#pragma once
// Folders and whole trees by the system's own calls. On Windows the C runtime behind std::filesystem lists
// no folder and reads no file type whose path is longer than 260 characters, however it is spelled, and a
// bundle's node_modules holds such paths; these go through the extended-length form (extended_length.h).

#include <filesystem>
#include <vector>

#include "base/result.h"

namespace quillory::platform {

// The folder and any missing folders above it. The error is the system's text alone.
Status create_folders(const std::filesystem::path& folder);

// What lies below a folder: every folder, each before the folders inside it, and every file. Links are
// neither followed nor listed. The paths may be in extended-length form.
struct TreeListing {
  std::vector<std::filesystem::path> folders;
  std::vector<std::filesystem::path> files;
};

// The error is the system's text alone.
Result<TreeListing> list_tree(const std::filesystem::path& root);

// Removes `root` and everything below it; links are removed, never followed. Nothing to do when `root` is
// missing. The error is the system's text alone.
Status remove_tree(const std::filesystem::path& root);

}  // namespace quillory::platform
