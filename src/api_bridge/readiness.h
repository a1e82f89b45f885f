#pragma once
// Waiting for a freshly started engine to answer as the expected bundle.

#include <filesystem>
#include <string>

#include "api_bridge/engine_shutdown.h"
#include "api_bridge/supervisor_settings.h"
#include "base/result.h"

namespace quillory::api_bridge {

// "http://127.0.0.1:{port}/api/health".
std::string health_url(std::uint16_t port);

// Polls /api/health until the engine answers as app "quillory" with this bundle version, the engine in
// the slot exits, or the deadline passes. On either failure the engine is stopped and the error text
// ends with the tail of the server log.
Status wait_until_ready(const std::string& bundle_version, const std::filesystem::path& log_path, EngineSlot& slot,
                        const SupervisorSettings& settings);

}  // namespace quillory::api_bridge
