#pragma once
// What this process was started with, read from the system rather than passed down from the entry point.

#include <optional>
#include <string>
#include <vector>

#include "base/environment.h"

namespace quillory::platform {

// The full argument list, the program path first, as raw bytes.
std::vector<std::string> command_line();

// The current working directory as raw bytes, when it can be determined.
std::optional<std::string> working_directory();

// The environment as the process was started with it. Libraries may take variables out of the live
// environment before the program's own code runs: GTK does so with the desktop's activation token and
// startup notification id, so that child processes do not inherit them.
EnvLookup startup_environment();

}  // namespace quillory::platform
