#pragma once
// Paths past Windows' old limit of 260 characters (MAX_PATH): a deep node_modules tree in a bundle holds
// them. Windows reaches them through the extended-length form only ("\\?\C:\…", "\\?\UNC\server\share\…"),
// which the file layer uses where it opens, creates, renames and deletes. That form is for the system
// alone: what is stored or shown (active.json, logs, messages) keeps the plain path.

#include <filesystem>

namespace quillory::platform {

// Windows: the path made absolute, in backslashes and without "." and ".." components, in its
// extended-length form; a path already in that form (or a device path, "\\.\…") is returned as it is.
// Linux: the path unchanged.
std::filesystem::path extended_length(const std::filesystem::path& path);

}  // namespace quillory::platform
