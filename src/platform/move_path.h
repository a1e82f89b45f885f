#pragma once
// Moving a file or folder to a new name on the same volume, as the last step of making something
// installed visible.

#include <chrono>
#include <filesystem>

#include "base/result.h"

namespace quillory::platform {

// How long a move that Windows refuses for "access denied" or a sharing violation is tried again:
// antivirus and the search indexer open freshly written files for a moment, and NTFS refuses to rename
// them, or a folder that holds them, meanwhile.
inline constexpr std::chrono::milliseconds kMovePatience{5000};

// Renames `from` to `to`, replacing a file already at `to`; the move reaches the disk before this returns
// on Windows (the folder's flush is the caller's on Linux). On Windows the refusals above are tried again
// with growing pauses until `patience` has passed. The error is the system's text of the last failure.
Status move_path(const std::filesystem::path& from, const std::filesystem::path& to,
                 std::chrono::milliseconds patience = kMovePatience);

}  // namespace quillory::platform
