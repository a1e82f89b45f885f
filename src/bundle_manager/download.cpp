#include "bundle_manager/download.h"

#include <algorithm>
#include <new>

#include "bundle_manager/distribution_request.h"
#include "bundle_manager/sha256.h"
#include "platform/http_client.h"

namespace quillory::bundle_manager {

Result<DownloadedArchive> read_archive(const BodyReader& read, std::optional<std::uint64_t> expected_total,
                                       const OtaReporter& reporter, const DownloadLimits& limits) {
  DownloadedArchive archive;
  ArchiveBytes& bytes = archive.bytes;
  // Only for bytes beyond the expected total, or when there is none: a body that says nothing of its size
  // grows the buffer as it comes.
  std::vector<std::uint8_t> spare;
  try {
    if (expected_total) bytes.reserve(static_cast<std::size_t>(std::min(*expected_total, limits.size_cap)));
  } catch (const std::bad_alloc&) {
    return fail("bundle download interrupted: not enough memory for the archive");
  }

  Sha256 digest;
  reporter(OtaDownloading{0, expected_total});
  auto last_event = limits.clock();
  for (;;) {
    const std::size_t filled = bytes.size();
    const std::size_t room = std::min(bytes.capacity() - filled, limits.chunk_size);
    std::size_t got = 0;
    if (room > 0) {
      // Within the capacity reserved above: no reallocation, so nothing is copied.
      bytes.resize(filled + room);
      auto result = read(std::span(bytes).subspan(filled));
      bytes.resize(filled + (result ? *result : 0));
      if (!result) return fail("bundle download interrupted: " + result.error());
      got = *result;
      // Checked before the bytes count, so the buffer never has to hold more than the cap.
      if (filled + got > limits.size_cap) return fail("bundle exceeds maximum size");
    } else {
      try {
        spare.resize(limits.chunk_size);
      } catch (const std::bad_alloc&) {
        return fail("bundle download interrupted: not enough memory for the archive");
      }
      auto result = read(spare);
      if (!result) return fail("bundle download interrupted: " + result.error());
      got = *result;
      if (filled + got > limits.size_cap) return fail("bundle exceeds maximum size");
      try {
        bytes.insert(bytes.end(), spare.begin(), spare.begin() + static_cast<std::ptrdiff_t>(got));
      } catch (const std::bad_alloc&) {
        return fail("bundle download interrupted: not enough memory for the archive");
      }
    }
    if (got == 0) break;
    digest.update(std::span(bytes).subspan(filled, got));
    if (const auto now = limits.clock(); now - last_event >= limits.throttle) {
      reporter(OtaDownloading{bytes.size(), expected_total});
      last_event = now;
    }
  }
  reporter(OtaDownloading{bytes.size(), expected_total});
  archive.sha256 = digest.finish_hex();
  return archive;
}

Result<DownloadedArchive> download_bundle(const OtaManifest& manifest, const OtaReporter& reporter,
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
