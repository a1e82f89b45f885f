#pragma once
// What the user reads when the engine does not come up: how it ended and the end of its log.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace quillory::api_bridge {

inline constexpr std::size_t kLogTailLines = 12;

// "exit code: 1" for an exit, "signal: 11 (SIGSEGV)" for a process a signal ended.
std::string exit_status_text(const platform::ExitStatus& status);

// The last lines of a server log's text, for the end of a failure message: "{lines}\n\n(full log: {path})",
// or "(no server output; see {path})" when the text holds nothing but Unicode White_Space.
std::string log_tail_text(std::string_view content, const std::filesystem::path& log_path);

// The same for the file; one that cannot be read or is not UTF-8 counts as empty.
std::string server_log_tail(const std::filesystem::path& log_path);

}  // namespace quillory::api_bridge
