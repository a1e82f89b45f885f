#pragma once
// The one operation through which a start-up run obtains the bundle to run: install the manifest's
// bundle when its version differs, else (or on any failure) fall back to the installed one.

#include <chrono>
#include <functional>
#include <string>

#include "base/active_bundle.h"
#include "base/config.h"
#include "base/result.h"
#include "bundle_manager/download.h"
#include "bundle_manager/ota_event.h"
#include "bundle_manager/update_probe.h"

namespace quillory::bundle_manager {

// Time limits and sizes of one update attempt; tests shrink them.
struct UpdateLimits {
  std::chrono::milliseconds manifest_head_timeout{2500};
  std::chrono::milliseconds manifest_body_timeout{2500};
  http::MinimumSpeed manifest_minimum_speed = kMinimumSpeed;
  DownloadLimits download;
  // The time a signed manifest's expiry is checked against.
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// Reports Checking, then Downloading and Installing when a bundle is fetched. A signed manifest is
// proved before anything else of it counts; then the rules of update_trust.h; then, unless the version
// is the installed one, the gate, the download and the installation. With an installed bundle it always
// returns a bundle (logging why an update was skipped); without one, a failure is "Couldn't download the
// Quillory engine: {}".
Result<ActiveBundle> ensure_engine_bundle(const BuildSettings& settings, const std::string& app_version,
                                          const OtaReporter& reporter);

// `probe` lets a test stop the process at the installation's named points.
Result<ActiveBundle> ensure_engine_bundle(const BuildSettings& settings, const std::string& app_version,
                                          const OtaReporter& reporter, const UpdateLimits& limits,
                                          const UpdateProbe& probe = {});

}  // namespace quillory::bundle_manager
