#pragma once
// What the launcher remembers of its engine starts, in `start-history.json` beside active.json (whose
// format stays as peers read it): the bundle whose engine last started well, the bundle installed since
// and not yet started well, and a bundle whose first start failed. With these a new bundle whose engine
// does not come up gives way to the one that ran before, and the same archive is not downloaded and tried
// again at every start.

#include <optional>
#include <string>
#include <string_view>

#include "base/active_bundle.h"
#include "base/result.h"

namespace quillory::bundle_manager {

// One published build of a bundle: its version and its archive's SHA-256 digest (lower-case hex).
struct BundleBuild {
  std::string version;
  std::string sha256;

  bool operator==(const BundleBuild&) const = default;
};

struct StartHistory {
  std::optional<ActiveBundle> last_good;  // its engine last started well
  std::optional<BundleBuild> untried;     // installed, its engine not yet started well
  std::optional<BundleBuild> failed;      // its first start failed; not installed again

  bool operator==(const StartHistory&) const = default;
};

// {"lastGood":{"version":…,"path":…},"untried":{"version":…,"sha256":…},"failed":{…}}, each key optional.
// A part that is missing or malformed reads as absent; so does the whole when the text is no JSON object.
StartHistory parse_start_history(std::string_view text);
std::string render_start_history(const StartHistory& history);

// The file's content; empty when it is missing or unreadable. Never fails.
StartHistory read_start_history();

// Replaces the file atomically, readable by the user alone. The error is the system's text.
Status write_start_history(const StartHistory& history);

// True when the manifest's build is the one whose first start failed (digests compared without case).
bool failed_before(const StartHistory& history, std::string_view version, std::string_view sha256);

// After an installation: the build is untried. When nothing is known to have started well yet (a launcher
// from before this history), the bundle that was active until now counts as that. A failure to write is
// logged only: the bundle runs either way.
void record_installed(const BundleBuild& build, const std::optional<ActiveBundle>& previous);

// After the bundle's engine started: it is the last good one, and no longer untried. Logged only.
void record_good_start(const ActiveBundle& bundle);

// After the bundle's engine failed to start: when it never started well here and the last good bundle is
// another one that is still installed, active.json names that one again, the failed bundle is remembered
// (with its digest when it is the untried one) and the last good bundle is returned. Nothing otherwise, and
// nothing changes.
std::optional<ActiveBundle> roll_back_failed_start(const ActiveBundle& bundle);

}  // namespace quillory::bundle_manager
