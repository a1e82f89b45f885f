#include "api_bridge/engine_shutdown.h"

namespace quillory::api_bridge {

// Placeholder until the engine supervisor lands.
void stop_server() {}

}  // namespace quillory::api_bridge
