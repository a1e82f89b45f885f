#pragma once
// What this process was started with, read from the system rather than passed down from the entry point.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"

namespace quillory::platform {

// The full argument list, the program path first, as raw bytes.
std::vector<std::string> command_line();

// The current working directory as raw bytes, when it can be determined.
std::optional<std::string> working_directory();

// The running program's own file, when the system can say.
std::optional<std::filesystem::path> executable_path();

// What the names of programs end with: ".exe" on Windows, nothing on Linux.
std::string_view executable_suffix();

// What separates the folders of a PATH value: ";" on Windows, ":" on Linux.
char path_list_separator();

// A path as the text of a child's argument or environment entry: its bytes on Linux, UTF-8 on Windows
// (where the text goes back to UTF-16 on its way to the child; an unpaired surrogate becomes U+FFFD).
std::string path_argument(const std::filesystem::path& path);

// This process's id.
pid_t current_process_id();

// The environment as the process was started with it. Libraries may take variables out of the live
// environment before the program's own code runs: GTK does so with the desktop's activation token and
// startup notification id, so that child processes do not inherit them.
EnvLookup startup_environment();

}  // namespace quillory::platform
