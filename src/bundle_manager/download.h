#pragma once
// The bundle download: the archive named by the manifest, read into memory with a size cap and
// throttled progress events, resumed where it broke off when the connection drops.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "bundle_manager/archive_receiver.h"
#include "bundle_manager/manifest.h"
#include "bundle_manager/ota_event.h"

namespace quillory::bundle_manager {

// Blocks the calling thread for the duration.
using Sleeper = std::function<void(std::chrono::milliseconds)>;
void sleep_on_this_thread(std::chrono::milliseconds duration);

struct DownloadLimits {
  // One read asks for at most this much.
  std::size_t chunk_size = 262'144;
  // An archive of exactly this size is accepted, one byte more is not.
  std::uint64_t size_cap = 1'073'741'824;
  // At most one Downloading event per this interval between the first and the last.
  std::chrono::milliseconds throttle{100};
  std::chrono::milliseconds connect_timeout{15'000};
  // For the response head, and again for each read of the body.
  std::chrono::milliseconds read_timeout{1'800'000};
  http::MinimumSpeed minimum_speed = kMinimumSpeed;
  MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
  // The waits before the second, third, … request for one archive, so one more request than waits in all.
  std::vector<std::chrono::milliseconds> retry_waits{std::chrono::seconds(1), std::chrono::seconds(2),
                                                     std::chrono::seconds(4), std::chrono::seconds(8)};
  Sleeper sleep = sleep_on_this_thread;
};

// The read loop, apart from the network: reports Downloading with 0, then at most one per throttle
// interval, then the final count, all with `expected_total` as the total. The bytes are read straight
// into the archive's buffer, which the expected total (up to the cap) sizes once, and digested as they
// come. Errors: "bundle download interrupted: {}", "bundle exceeds maximum size".
Result<DownloadedArchive> read_archive(const BodyReader& read, std::optional<std::uint64_t> expected_total,
                                       const OtaReporter& reporter, const DownloadLimits& limits);

// GET the manifest's url with a new client for each request (https only, also for redirects, as
// `access` says). The expected total is the response's length, else the manifest's size. A body longer
// than the manifest's size fails as one over the cap: at once when the first response declares that length,
// before any of it is read, else as soon as it is.
//
// When a body breaks off after some bytes (a closed or reset connection, a failed or timed-out read), the
// rest is asked for after the next of the retry waits, with Range and If-Range, logged at info with its
// offset. An exact rest continues the same buffer, digest and events. The whole archive instead (a server
// that ignores ranges, or whose archive changed) starts the download over from byte 0 with that answer; a
// range that does not fit starts it over by asking for the whole archive again. A download starts over
// once at most: a second time ends it with the last failure. From the first resumption on, a request that
// fails before its body or is answered with a status outside 2xx is one more failure, retried after the
// next wait; when the requests are used up, the last failure's text is the error. The cap and a lack of
// memory end the download at once.
//
// Errors: the client's own text when it cannot be built; "bundle download failed: {}"; "bundle HTTP {}";
// those of read_archive.
Result<DownloadedArchive> download_bundle(const OtaManifest& manifest, const OtaReporter& reporter,
                                          const DistributionAccess& access, const DownloadLimits& limits = {});

}  // namespace quillory::bundle_manager
