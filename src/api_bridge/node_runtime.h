#pragma once
// Which Node.js runtime runs the engine: the `node` shipped beside the launcher, else `node` from PATH.

#include <filesystem>

#include "api_bridge/supervisor_settings.h"
#include "base/result.h"

namespace quillory::api_bridge {

// The bundled runtime's full path, or the bare name `node` (with a warning) when none lies beside the
// launcher. A runtime inside an application-bundle layout (…/X.app/Contents/MacOS/node) is first copied
// to runtime/node in the application data directory, and the copy is returned. Fails only while copying.
Result<std::filesystem::path> resolve_node_runtime(const SupervisorSettings& settings = {});

}  // namespace quillory::api_bridge
