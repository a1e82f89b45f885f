/*
 * Reads an archive into memory through one ArchiveReceiver that outlives the separate connections.
 * download_bundle opens a response, identifies the archive from its head and starts the receiver,
 * then loops: it appends the body and, when that is interrupted, waits, sends another request and
 * either goes on with the bytes held or starts the receiver afresh. read_archive runs the same
 * start, append, finish sequence once over any byte source. The receiver has to be started before
 * it is appended to, and is finished only after an append that succeeded.
 */
#include "bundle_manager/download.h"

#include <algorithm>
#include <thread>

#include "base/logging.h"
#include "bundle_manager/distribution_request.h"
#include "bundle_manager/resumption.h"
#include "platform/http_client.h"

namespace quillory::bundle_manager {
namespace {

constexpr std::string_view kSendLabel = "bundle download failed";
constexpr std::string_view kStatusLabel = "bundle HTTP";

ArchiveReceiver receiver_for(const OtaReporter& reporter, const DownloadLimits& limits) {
  return ArchiveReceiver(reporter, limits.chunk_size, limits.size_cap, limits.throttle, limits.clock);
}

// The reader keeps a reference to the response, so it must not outlive it; download_bundle uses it
// only within one append call.
BodyReader reader_of(http::ResponseStream& response) {
  return [&response](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
    auto got = response.read(buffer);
    if (!got) return fail(got.error().text);
    return *got;
  };
}

}  // namespace

void sleep_on_this_thread(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

Result<DownloadedArchive> read_archive(const BodyReader& read, std::optional<std::uint64_t> expected_total,
                                       const OtaReporter& reporter, const DownloadLimits& limits) {
  ArchiveReceiver archive = receiver_for(reporter, limits);
  if (auto started = archive.start(expected_total); !started) return fail(started.error());
  // Only the text of the failure is passed on, not its interrupted mark: there is no connection to
  // reopen here, so every failure is final.
  if (auto body = archive.append(read); !body) return fail(body.error().text);
  return archive.finish();
}

Result<DownloadedArchive> download_bundle(const OtaManifest& manifest, const OtaReporter& reporter,
                                          const DistributionAccess& access, const DownloadLimits& limits) {
  http::ClientOptions options = distribution_options(access);
  options.connect_timeout = limits.connect_timeout;
  options.head_timeout = limits.read_timeout;
  options.read_timeout = limits.read_timeout;
  options.minimum_speed = limits.minimum_speed;

  auto first = open_successful(manifest.url, options, kSendLabel, kStatusLabel);
  if (!first) return fail(first.error());
  std::optional<http::ResponseStream> response = std::move(*first);
  ArchiveIdentity identity = identify_archive(response->head(), manifest.size);
  if (manifest.size && response->head().content_length > *manifest.size) return fail("bundle exceeds maximum size");

  // A body longer than the manifest's size cannot be the archive it describes: reading stops there
  // instead of taking in endless data up to the cap.
  DownloadLimits bounded = limits;
  // The smaller of the two wins: with the default cap, a manifest size of 5,000,000 lowers it to
  // 5,000,000, while one of 2 GiB leaves it at 1 GiB.
  if (manifest.size) bounded.size_cap = std::min(limits.size_cap, *manifest.size);
  ArchiveReceiver archive = receiver_for(reporter, bounded);
  if (auto started = archive.start(identity.total); !started) return fail(started.error());

  std::string last_failure;
  bool started_over = false;
  // After a range that did not fit, the bytes held are of no use: the next request asks for everything.
  bool whole_wanted = false;
  const std::size_t requests = limits.retry_waits.size() + 1;
  // The first request was sent before the loop, so `request` counts those already made. An empty
  // `response` at the top means the latest request left no body to read, and the pass goes
  // straight to the next wait.
  for (std::size_t request = 1;; ++request) {
    if (response) {
      auto body = archive.append(reader_of(*response));
      if (body) return archive.finish();
      // A first answer that broke off before its first byte is a failed download, as ever.
      if (!body.error().interrupted || (request == 1 && archive.received() == 0)) return fail(body.error().text);
      last_failure = body.error().text;
      // The connection goes before the wait, not after it.
      response.reset();
    }
    // Checked before the wait is looked up: four waits make five requests, and after the fifth,
    // index 4 would lie past the end.
    if (request == requests) return fail(last_failure);
    limits.sleep(limits.retry_waits[request - 1]);

    const std::uint64_t offset = whole_wanted ? 0 : archive.received();
    http::RequestFields fields;
    if (offset > 0) {
      fields = rest_request_fields(offset, identity);
      logs::bundle_manager().info("bundle download resumes at byte {} (request {} of {}) after: {}", offset,
                                  request + 1, requests, last_failure);
    }
    auto next = open_successful(manifest.url, options, kSendLabel, kStatusLabel, fields);
    if (!next) {
      // The receiver is left untouched, so the next request asks from the same offset again.
      last_failure = next.error();
      continue;
    }
    if (offset > 0) {
      const ResumedAnswer answer = judge_resumed_answer(next->head(), offset, identity);
      if (answer == ResumedAnswer::rest) {
        // The receiver is not started again, so the next append continues behind the bytes it
        // holds.
        response = std::move(*next);
        continue;
      }
      if (started_over) return fail(last_failure);
      started_over = true;
      if (answer == ResumedAnswer::unusable) {
        logs::bundle_manager().debug("bundle download starts over: the server sent another range or archive");
        // Stays set through failed requests until a whole answer arrives, so none of them asks for
        // a range again.
        whole_wanted = true;
        continue;
      }
      logs::bundle_manager().debug("bundle download starts over: the server sent the whole archive");
    }
    whole_wanted = false;
    // Later ranges must be requested and judged against the archive now being received, not the
    // one given up.
    identity = identify_archive(next->head(), manifest.size);
    if (auto restarted = archive.start(identity.total); !restarted) return fail(restarted.error());
    response = std::move(*next);
  }
}

}  // namespace quillory::bundle_manager
