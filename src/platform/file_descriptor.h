#pragma once

#include <string_view>

namespace quillory::platform {

// Writes every byte to the descriptor, going on after short and interrupted writes. Returns 0, or the
// errno of the write that failed.
int write_fully(int fd, std::string_view bytes);

}  // namespace quillory::platform
