#pragma once
// What this process was started with, read from the system rather than passed down from the entry point.

#include <optional>
#include <string>
#include <vector>

namespace quillory::platform {

// The full argument list, the program path first, as raw bytes.
std::vector<std::string> command_line();

// The current working directory as raw bytes, when it can be determined.
std::optional<std::string> working_directory();

}  // namespace quillory::platform
