/*
 * Gathers a download in one buffer while hashing it and reporting progress. start() resets the
 * state and reserves room, append() takes one response body, and finish() moves the archive out.
 * Buffer, digest and event time carry over between append() calls, so a body that follows an
 * interruption must continue at the byte after those already held.
 */
#include "bundle_manager/archive_receiver.h"

#include <algorithm>
#include <new>

#include "platform/large_pages.h"

namespace quillory::bundle_manager {
namespace {

constexpr std::string_view kNoMemory = "bundle download interrupted: not enough memory for the archive";

std::unexpected<BodyFailure> final_failure(std::string_view text) {
  return std::unexpected(BodyFailure{std::string(text), false});
}

std::unexpected<BodyFailure> interruption(const std::string& reason) {
  return std::unexpected(BodyFailure{"bundle download interrupted: " + reason, true});
}

}  // namespace

ArchiveReceiver::ArchiveReceiver(const OtaReporter& reporter, std::size_t chunk_size, std::uint64_t size_cap,
                                 std::chrono::milliseconds throttle, MonotonicClock clock)
    : reporter_(reporter),
      chunk_size_(chunk_size),
      size_cap_(size_cap),
      throttle_(throttle),
      clock_(std::move(clock)) {}

Result<void> ArchiveReceiver::start(std::optional<std::uint64_t> expected_total) {
  bytes_.clear();
  digest_ = Sha256();
  expected_total_ = expected_total;
  try {
    // The cap limits the reservation, so an expected total far above it cannot claim more memory
    // than an acceptable archive needs.
    if (expected_total) bytes_.reserve(static_cast<std::size_t>(std::min(*expected_total, size_cap_)));
  } catch (const std::bad_alloc&) {
    return fail(std::string(kNoMemory));
  }
  // The span covers the capacity, since the size is still 0 at this point.
  platform::prefer_large_pages(std::span(bytes_.data(), bytes_.capacity()));
  reporter_(OtaDownloading{0, expected_total_});
  last_event_ = clock_();
  return {};
}

std::expected<void, BodyFailure> ArchiveReceiver::append(const BodyReader& read) {
  for (;;) {
    const std::size_t filled = bytes_.size();
    // With a capacity of 100, 90 bytes held and chunks of 16, room is 10. Once those are filled,
    // room is 0 and the next read goes through spare_.
    const std::size_t room = std::min(bytes_.capacity() - filled, chunk_size_);
    std::size_t got = 0;
    if (room > 0) {
      // Within the capacity reserved by start(): no reallocation, so nothing is copied.
      bytes_.resize(filled + room);
      auto result = read(std::span(bytes_).subspan(filled));
      // Cuts the buffer back to the bytes that really came. After a failed read that is the old
      // size, so buffer and digest still agree and another body can follow.
      bytes_.resize(filled + (result ? *result : 0));
      if (!result) return interruption(result.error());
      got = *result;
      // Checked before the bytes count, so the buffer never has to hold more than the cap.
      if (filled + got > size_cap_) return final_failure("bundle exceeds maximum size");
    } else {
      // Reading aside first means that a full buffer grows only when more bytes really come; the
      // read that merely finds the end of the body adds nothing.
      try {
        spare_.resize(chunk_size_);
      } catch (const std::bad_alloc&) {
        return final_failure(kNoMemory);
      }
      auto result = read(spare_);
      if (!result) return interruption(result.error());
      got = *result;
      if (filled + got > size_cap_) return final_failure("bundle exceeds maximum size");
      try {
        bytes_.insert(bytes_.end(), spare_.begin(), spare_.begin() + static_cast<std::ptrdiff_t>(got));
      } catch (const std::bad_alloc&) {
        return final_failure(kNoMemory);
      }
    }
    if (got == 0) return {};
    // Hashes just the new piece, and only after the cap check and the storing have succeeded.
    digest_.update(std::span(bytes_).subspan(filled, got));
    // The interval restarts only when an event is sent; pieces that arrive in between show up in
    // the next count.
    if (const auto now = clock_(); now - last_event_ >= throttle_) {
      reporter_(OtaDownloading{bytes_.size(), expected_total_});
      last_event_ = now;
    }
  }
}

DownloadedArchive ArchiveReceiver::finish() {
  // Sent whatever the throttle says, so the last event carries the full count.
  reporter_(OtaDownloading{bytes_.size(), expected_total_});
  spare_ = {};
  // The move empties the buffer, so start() must run before this object takes another download.
  return DownloadedArchive{std::move(bytes_), digest_.finish_hex()};
}

}  // namespace quillory::bundle_manager
