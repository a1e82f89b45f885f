#include "bundle_manager/update_flow.h"

#include "bundle_manager/bundle_store.h"

namespace quillory::bundle_manager {

// Placeholder until the update path lands: runs whatever is installed.
Result<ActiveBundle> ensure_engine_bundle(const BuildSettings&, const std::string&,
                                          const startup::OtaReporter& reporter) {
  reporter(startup::OtaChecking{});
  if (auto active = read_active()) return *active;
  return fail("Couldn't download the Quillory engine: updates are not available in this build");
}

}  // namespace quillory::bundle_manager
