#include "bundle_manager/download.h"

#include <algorithm>
#include <new>

#include "bundle_manager/distribution_request.h"
#include "platform/http_client.h"

namespace quillory::bundle_manager {

Result<ArchiveBytes> read_archive(const BodyReader& read, std::optional<std::uint64_t> expected_total,
                                  const startup::OtaReporter& reporter, const DownloadLimits& limits) {
  ArchiveBytes archive;
  std::vector<std::uint8_t> chunk;
  try {
    if (expected_total) archive.reserve(static_cast<std::size_t>(std::min(*expected_total, limits.size_cap)));
    chunk.resize(limits.chunk_size);
  } catch (const std::bad_alloc&) {
    return fail("bundle download interrupted: not enough memory for the archive");
  }

  reporter(startup::OtaDownloading{0, expected_total});
  auto last_event = limits.clock();
  for (;;) {
    auto got = read(chunk);
    if (!got) return fail("bundle download interrupted: " + got.error());
    if (*got == 0) break;
    // Checked before appending, so the buffer never has to grow past the cap.
    if (archive.size() + *got > limits.size_cap) return fail("bundle exceeds maximum size");
    try {
      archive.insert(archive.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got));
    } catch (const std::bad_alloc&) {
      return fail("bundle download interrupted: not enough memory for the archive");
    }
    if (const auto now = limits.clock(); now - last_event >= limits.throttle) {
      reporter(startup::OtaDownloading{archive.size(), expected_total});
      last_event = now;
    }
  }
  reporter(startup::OtaDownloading{archive.size(), expected_total});
  return archive;
}

Result<ArchiveBytes> download_bundle(const OtaManifest& manifest, const startup::OtaReporter& reporter,
                                     const std::string& extra_ca_file, const DownloadLimits& limits) {
  http::ClientOptions options;
  options.connect_timeout = limits.connect_timeout;
  options.head_timeout = limits.read_timeout;
  options.read_timeout = limits.read_timeout;
  options.extra_ca_file = extra_ca_file;

  auto response = open_successful(manifest.url, options, "bundle download failed", "bundle HTTP");
  if (!response) return fail(response.error());

  const std::optional<std::uint64_t> expected = response->head().content_length ? response->head().content_length
                                                                                 : manifest.size;
  const BodyReader read = [&response](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
    auto got = response->read(buffer);
    if (!got) return fail(got.error().text);
    return *got;
  };
  // A body longer than the manifest's size cannot be the archive it describes: reading stops there
  // instead of taking in endless data up to the cap.
  DownloadLimits bounded = limits;
  if (manifest.size) bounded.size_cap = std::min(limits.size_cap, *manifest.size);
  return read_archive(read, expected, reporter, bounded);
}

}  // namespace quillory::bundle_manager
