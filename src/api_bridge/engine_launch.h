#pragma once
// Starting the engine: stop an earlier one, free the port, choose the runtime, open server.log, spawn
// `server.js` under the bootstrap, and wait until it answers as the expected bundle.

#include "app/config.h"
#include "bundle_manager/active_bundle.h"
#include "common/result.h"

namespace quillory::api_bridge {

Status start_server(const BuildSettings& settings, const ActiveBundle& bundle);

}  // namespace quillory::api_bridge
