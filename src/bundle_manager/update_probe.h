#pragma once
// Named points of an update at which a test build stops the process, to prove what a crash at each one
// leaves on disk. The program passes no probe, so these points cost it one empty check each.

#include <functional>

namespace quillory::bundle_manager {

enum class UpdatePoint {
  entry_extracted,        // one more file of the archive has been written to staging
  extracted,              // staging holds the whole bundle, flushed, not yet moved
  moved_into_place,       // v<version> holds the bundle; active.json still names the earlier one
  pointer_written_aside,  // the new active.json lies flushed beside the old one, not yet renamed over it
  pruning,                // an old bundle is about to be removed
};

using UpdateProbe = std::function<void(UpdatePoint)>;

inline void reach(const UpdateProbe& probe, UpdatePoint point) {
  if (probe) probe(point);
}

}  // namespace quillory::bundle_manager
