#pragma once

#include <filesystem>
#include <string_view>

namespace quillory::platform {

// Writes every byte to the descriptor, going on after short and interrupted writes. Returns 0, or the
// errno of the write that failed.
int write_fully(int fd, std::string_view bytes);

// True while the path names the file open on the descriptor; false once that file was deleted or another
// file took its name, and when either cannot be looked at.
bool path_names_open_file(const std::filesystem::path& path, int fd);

}  // namespace quillory::platform
