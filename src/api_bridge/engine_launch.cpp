#include "api_bridge/engine_launch.h"

namespace quillory::api_bridge {

// Placeholder until the engine supervisor lands.
Status start_server(const BuildSettings&, const ActiveBundle&) {
  return fail("the engine supervisor is not part of this build yet");
}

}  // namespace quillory::api_bridge
