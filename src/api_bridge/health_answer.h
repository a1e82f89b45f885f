#pragma once
// The engine's answer on /api/health, `HealthEnvelope`: {"data": {"app": "quillory", "bundleVersion": "…"}}.

#include <optional>
#include <string>
#include <string_view>

namespace quillory::api_bridge {

struct Health {
  std::string app;
  std::optional<std::string> bundle_version;  // absent or null: missing
};

// Reads a HealthEnvelope. Extra keys are ignored; a duplicate key, a missing required key or a value of
// the wrong type makes it unreadable. Each record may also be written as an array of its field values in
// field order ([data] and [app, bundleVersion]).
std::optional<Health> read_health_envelope(std::string_view body);

// True when the body is a readable HealthEnvelope naming app "quillory" and exactly this bundle version.
bool health_answer_matches(std::string_view body, std::string_view bundle_version);

}  // namespace quillory::api_bridge
