#pragma once
// The one operation through which a start-up run obtains the bundle to run: install the manifest's
// bundle when its version differs, else (or on any failure) fall back to the installed one.

#include <string>

#include "app/config.h"
#include "bundle_manager/active_bundle.h"
#include "common/result.h"
#include "startup/ota_event.h"

namespace quillory::bundle_manager {

Result<ActiveBundle> ensure_engine_bundle(const BuildSettings& settings, const std::string& app_version,
                                          const startup::OtaReporter& reporter);

}  // namespace quillory::bundle_manager
