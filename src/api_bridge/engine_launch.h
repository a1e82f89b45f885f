#pragma once
// Starting the engine: stop an earlier one, free the port, choose the runtime, open server.log, spawn
// `server.js` under the bootstrap, and wait until it answers as the expected bundle.

#include <filesystem>

#include "api_bridge/supervisor_settings.h"
#include "base/active_bundle.h"
#include "base/config.h"
#include "base/result.h"

namespace quillory::api_bridge {

// logs/server.log in the application data folder: the engine's output of its latest start.
std::filesystem::path server_log_path(const std::filesystem::path& app_data);

// On success the engine runs in `running_server`; on failure the slot is empty and the text says why,
// ready for the user.
Status start_server(const BuildSettings& settings, const ActiveBundle& bundle);
Status start_server(const BuildSettings& settings, const ActiveBundle& bundle, const SupervisorSettings& supervisor);

}  // namespace quillory::api_bridge
