#pragma once
// The bundle download: the archive named by the manifest, read into memory with a size cap and
// throttled progress events.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "bundle_manager/manifest.h"
#include "bundle_manager/ota_event.h"

namespace quillory::bundle_manager {

using ArchiveBytes = std::vector<std::uint8_t>;
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// A downloaded archive and the SHA-256 digest of its bytes (64 lower-case hexadecimal digits), taken as
// they arrived.
struct DownloadedArchive {
  ArchiveBytes bytes;
  std::string sha256;
};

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
  MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
};

// Fills the start of the buffer and says how many bytes it put there; 0 at the end of the body.
using BodyReader = std::function<Result<std::size_t>(std::span<std::uint8_t>)>;

// The read loop, apart from the network: reports Downloading with 0, then at most one per throttle
// interval, then the final count, all with `expected_total` as the total. The bytes are read straight
// into the archive's buffer, which the expected total (up to the cap) sizes once, and digested as they
// come. Errors: "bundle download interrupted: {}", "bundle exceeds maximum size".
Result<DownloadedArchive> read_archive(const BodyReader& read, std::optional<std::uint64_t> expected_total,
                                       const OtaReporter& reporter, const DownloadLimits& limits);

// GET the manifest's url with a new client (http and https only, also for redirects). The expected
// total is the response's length, else the manifest's size. A body longer than the manifest's size fails
// as one over the cap, as soon as it is. Errors: the client's own text when it cannot be built; "bundle
// download failed: {}"; "bundle HTTP {}"; those of read_archive.
Result<DownloadedArchive> download_bundle(const OtaManifest& manifest, const OtaReporter& reporter,
                                          const std::string& extra_ca_file, const DownloadLimits& limits = {});

}  // namespace quillory::bundle_manager
