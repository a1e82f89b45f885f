#pragma once
// The archive as it arrives, over one response or, after a dropped connection, several: one buffer, one
// running SHA-256 and one run of Downloading events for the whole download.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "bundle_manager/ota_event.h"
#include "bundle_manager/sha256.h"

namespace quillory::bundle_manager {

// Leaves the room it makes unwritten: the buffer grows ahead of each read, which then fills it, and
// zeroing that room first cost more than decrypting the download (up to 256 KiB for every piece of 16).
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  using std::allocator<T>::allocator;

  template <class U>
  void construct(U* at) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(at)) U;
  }
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    std::construct_at(at, std::forward<Args>(args)...);
  }
};

using ArchiveBytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;
using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// A downloaded archive and the SHA-256 digest of its bytes (64 lower-case hexadecimal digits), taken as
// they arrived.
struct DownloadedArchive {
  ArchiveBytes bytes;
  std::string sha256;
};

// Fills the start of the buffer and says how many bytes it put there; 0 at the end of the body.
using BodyReader = std::function<Result<std::size_t>(std::span<std::uint8_t>)>;

// Why a body was not taken whole. An interrupted one leaves the bytes before the failed read in place, so
// the rest may follow; the others end the download.
struct BodyFailure {
  std::string text;
  bool interrupted = false;
};

class ArchiveReceiver {
 public:
  // `size_cap`: an archive of exactly this size is accepted, one byte more is not. At most one Downloading
  // event per `throttle` between the first and the last.
  ArchiveReceiver(const OtaReporter& reporter, std::size_t chunk_size, std::uint64_t size_cap,
                  std::chrono::milliseconds throttle, MonotonicClock clock);

  // From byte 0 (again): forgets what arrived, sizes the buffer for the expected total (up to the cap)
  // and reports Downloading 0 with it. Error: "bundle download interrupted: not enough memory for the
  // archive".
  Result<void> start(std::optional<std::uint64_t> expected_total);

  // Appends one body, read straight into the buffer and digested as it comes; the events go on from the
  // bytes held. Failures: "bundle download interrupted: {}" (interrupted), "bundle exceeds maximum size".
  std::expected<void, BodyFailure> append(const BodyReader& read);

  std::uint64_t received() const { return bytes_.size(); }

  // Reports the final count and hands over the archive with its digest.
  DownloadedArchive finish();

 private:
  OtaReporter reporter_;
  std::size_t chunk_size_;
  std::uint64_t size_cap_;
  std::chrono::milliseconds throttle_;
  MonotonicClock clock_;

  ArchiveBytes bytes_;
  // Only for bytes beyond the expected total, or when there is none: a body that says nothing of its size
  // grows the buffer as it comes.
  std::vector<std::uint8_t> spare_;
  Sha256 digest_;
  std::optional<std::uint64_t> expected_total_;
  std::chrono::steady_clock::time_point last_event_;
};

}  // namespace quillory::bundle_manager
