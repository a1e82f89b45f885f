#pragma once
// The one operation through which a start-up run obtains the bundle to run: install the manifest's
// bundle when its version differs, else (or on any failure) fall back to the installed one.

#include <string>

#include "app/config.h"
#include "bundle_manager/active_bundle.h"
#include "bundle_manager/download.h"
#include "bundle_manager/update_probe.h"
#include "common/result.h"
#include "startup/ota_event.h"

namespace quillory::bundle_manager {

// Time limits and sizes of one update attempt; tests shrink them.
struct UpdateLimits {
  std::chrono::milliseconds manifest_head_timeout{2500};
  std::chrono::milliseconds manifest_body_timeout{2500};
  DownloadLimits download;
};

// Reports Checking, then Downloading and Installing when a bundle is fetched. With an installed bundle it
// always returns a bundle (logging why an update was skipped); without one, a failure is "Couldn't
// download the Quillory engine: {}".
Result<ActiveBundle> ensure_engine_bundle(const BuildSettings& settings, const std::string& app_version,
                                          const startup::OtaReporter& reporter);

// `probe` lets a test stop the process at the installation's named points.
Result<ActiveBundle> ensure_engine_bundle(const BuildSettings& settings, const std::string& app_version,
                                          const startup::OtaReporter& reporter, const UpdateLimits& limits,
                                          const UpdateProbe& probe = {});

}  // namespace quillory::bundle_manager
