// The answer of whatever listens on the engine port to GET /api/health.

#include <cstddef>
#include <cstdint>

#include "api_bridge/health_answer.h"
#include "fuzz_check.h"

using namespace quillory;
using quillory::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto body = fuzz::as_text(data, size);
  const auto health = api_bridge::read_health_envelope(body);
  const bool matches = api_bridge::health_answer_matches(body, "1.0.0");
  require(matches == (health && health->app == "quillory" && health->bundle_version == "1.0.0"),
          "an answer matches exactly when it reads as quillory 1.0.0");
  return 0;
}
