/*
 * Answers a page's start-up questions as JSON. The status and bundle queries read the host at the
 * moment of the call, while a retry only hands its request to the pipeline, whose outcome arrives
 * as later statuses.
 */
#include "startup/launcher_commands.h"

#include "startup/pipeline.h"

namespace quillory::startup {

nlohmann::ordered_json launcher_status(const LauncherHost& host) { return to_json(host.state->status.snapshot()); }

nlohmann::ordered_json launcher_retry(const LauncherHandle& handle) {
  start_pipeline(handle);
  return nullptr;
}

nlohmann::ordered_json ota_status_json(const std::optional<ActiveBundle>& active, std::string_view manifest_url) {
  nlohmann::ordered_json out;
  if (active) {
    out["activePath"] = active->path.string();
    out["activeVersion"] = active->version;
  } else {
    // Explicit nulls keep both keys present without a bundle.
    out["activePath"] = nullptr;
    out["activeVersion"] = nullptr;
  }
  out["manifestUrl"] = manifest_url;
  return out;
}

nlohmann::ordered_json ota_status(const LauncherHost& host) {
  return ota_status_json(host.stages.installed_bundle(), host.manifest_url);
}

}  // namespace quillory::startup
