/*
 * Decides whether a health response comes from the expected bundle. The body is parsed strictly,
 * the envelope is opened to reach its record, and the record's two fields are checked for type
 * before they are compared.
 */
#include "api_bridge/health_answer.h"

#include "base/json_reader.h"

namespace quillory::api_bridge {
namespace {

using nlohmann::json;

std::optional<Health> read_health(const json& record) {
  const json* app = nullptr;
  const json* version = nullptr;
  if (record.is_object()) {
    if (auto found = record.find("app"); found != record.end()) app = &*found;
    if (auto found = record.find("bundleVersion"); found != record.end()) version = &*found;
  } else if (record.is_array() && record.size() == 2) {
    // Position replaces the key here, so ["quillory", null] reads as that app without a version.
    app = &record[0];
    version = &record[1];
  } else {
    return std::nullopt;
  }
  // Covers both a missing app key and one that is not a string.
  if (app == nullptr || !app->is_string()) return std::nullopt;
  Health health{app->get<std::string>(), std::nullopt};
  if (version != nullptr && !version->is_null()) {
    if (!version->is_string()) return std::nullopt;
    health.bundle_version = version->get<std::string>();
  }
  return health;
}

}  // namespace

std::optional<Health> read_health_envelope(std::string_view body) {
  auto document = parse_json_strict(body);
  if (!document) return std::nullopt;
  if (document->is_object()) {
    auto data = document->find("data");
    if (data == document->end()) return std::nullopt;
    return read_health(*data);
  }
  // The array form of the envelope, as in [["quillory", "1.2"]]: its single element is the record.
  if (document->is_array() && document->size() == 1) return read_health((*document)[0]);
  return std::nullopt;
}

bool health_answer_matches(std::string_view body, std::string_view bundle_version) {
  auto health = read_health_envelope(body);
  // A readable answer without a version matches no bundle, not even an empty version string.
  return health && health->app == "quillory" && health->bundle_version && *health->bundle_version == bundle_version;
}

}  // namespace quillory::api_bridge
