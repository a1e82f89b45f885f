#pragma once
// Watching the engine from readiness to shutdown: an end that the launcher did not ask for (a crash, an
// uncaught exception, the system's out-of-memory killer) is noticed the moment it happens.

#include <filesystem>
#include <optional>
#include <string>

#include "api_bridge/engine_shutdown.h"

namespace quillory::api_bridge {

// Blocks until the engine in the slot ends without the launcher asking it to, logs that as an error and
// returns what the user reads: "Quillory server exited unexpectedly ({exit code or signal}).\n\n{log tail}".
// Nothing when the launcher stops or replaces it first, when the launcher exits, or when the system cannot
// watch it (a warning in the log: the engine then runs unwatched). Any thread.
std::optional<std::string> await_engine_exit(EngineSlot& slot, const std::filesystem::path& log_path);

// The same for `running_server` and the server log in the application data folder.
std::optional<std::string> await_engine_exit();

}  // namespace quillory::api_bridge
