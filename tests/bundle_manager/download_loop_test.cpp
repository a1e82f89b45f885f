/*
 * Runs the download loop against a made-up body and clock, so that neither network nor waiting is
 * needed. The loop pulls pieces through a reader, gathers and hashes them, and reports progress
 * through the event log. Since the fake clock moves only when the reader is called, the number and
 * timing of events can be worked out exactly.
 */
#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "bundle_manager/download.h"
#include "bundle_manager/sha256.h"
#include "fixtures.h"

namespace quillory::bundle_manager {
namespace {

using namespace std::chrono_literals;
using testing::EventLog;

// A body delivered in pieces of the given sizes (a piece larger than the reader's buffer comes over
// several reads), with a clock that moves `step` per read. Byte i of the body is i % 251.
struct FakeBody {
  // Used up as the body is read: each number falls by what was delivered, and calls moves on when
  // it reaches zero.
  std::vector<std::size_t> reads;
  std::chrono::milliseconds step{0};
  std::size_t calls = 0;  // pieces delivered whole
  std::chrono::steady_clock::time_point now{};
  std::size_t largest_request = 0;
  std::size_t offset = 0;

  // The reader and the clock hold a pointer to this object, so it must stay in place while they
  // are in use.
  BodyReader reader() {
    return [this](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
      largest_request = std::max(largest_request, buffer.size());
      now += step;
      // Zero bytes is how a reader says that the body has ended.
      if (calls >= reads.size()) return 0;
      const std::size_t n = std::min(reads[calls], buffer.size());
      if ((reads[calls] -= n) == 0) ++calls;
      // Each value follows from its place in the whole body, so a lost, repeated or misplaced
      // piece shows up in the comparison.
      for (std::size_t i = 0; i < n; ++i) buffer[i] = static_cast<std::uint8_t>((offset + i) % 251);
      offset += n;
      return n;
    };
  }
  MonotonicClock clock() {
    return [this] { return now; };
  }
};

DownloadLimits limits_with(FakeBody& body) {
  DownloadLimits limits;
  limits.clock = body.clock();
  return limits;
}

TEST(DownloadLoop, ABodyInOneQuickReadGivesTheFirstAndTheFinalEventOnly) {
  FakeBody body{{5000}};
  EventLog log;
  auto archive = read_archive(body.reader(), 5000, log.reporter(), limits_with(body));
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_EQ(archive->bytes.size(), 5000u);
  // The clock stands still here, so no interval passes; the first and final events come regardless
  // of it.
  EXPECT_EQ(log.downloads(), (std::vector<OtaDownloading>{{0, 5000}, {5000, 5000}}));
  // The loop offers its full chunk of 256 KiB even though only 5,000 bytes were announced.
  EXPECT_EQ(body.largest_request, 262'144u);
}

TEST(DownloadLoop, TheBytesAndTheirDigestComeOutWholeHoweverTheBodyIsSplitOrAnnounced) {
  struct Case {
    const char* name;
    std::vector<std::size_t> pieces;
    std::optional<std::uint64_t> expected;
  };
  // The pieces of each case add up to 10,000. The announcement is only a hint: with 3,000
  // announced the remaining 7,000 bytes are still taken.
  for (const Case& c :
       {Case{"as announced", {1000, 1, 2999, 6000}, 10'000}, Case{"more than announced", {4000, 4000, 2000}, 3000},
        Case{"nothing announced", {7, 9993}, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    FakeBody body{c.pieces};
    EventLog log;
    auto archive = read_archive(body.reader(), c.expected, log.reporter(), limits_with(body));
    ASSERT_TRUE(archive) << archive.error();
    ASSERT_EQ(archive->bytes.size(), 10'000u);
    for (std::size_t i = 0; i < archive->bytes.size(); ++i) {
      ASSERT_EQ(archive->bytes[i], static_cast<std::uint8_t>(i % 251)) << "byte " << i;
    }
    // The digest that came with the archive must equal one taken over the finished bytes in one
    // go.
    EXPECT_EQ(archive->sha256, sha256_hex(archive->bytes));
    // A right announcement sizes the buffer once: it never grew, so the archive was never copied.
    if (c.expected == 10'000u) {
      EXPECT_EQ(archive->bytes.capacity(), 10'000u);
    }
  }
}

TEST(DownloadLoop, ThrottlesEventsToOnePerInterval) {
  // Ten reads of 1,000 bytes, 40 ms apart: events when 100 ms have passed, at 120 ms and 240 ms, …
  FakeBody body{std::vector<std::size_t>(10, 1000), 40ms};
  EventLog log;
  // The third read is at 120 ms and reports 3,000 bytes; the next events fall 120 ms apart, at
  // 6,000 and 9,000. The tenth read is only 40 ms later, so 10,000 comes from the final event.
  auto archive = read_archive(body.reader(), std::nullopt, log.reporter(), limits_with(body));
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_EQ(
      log.downloads(),
      (std::vector<OtaDownloading>{
          {0, std::nullopt}, {3000, std::nullopt}, {6000, std::nullopt}, {9000, std::nullopt}, {10000, std::nullopt}}));
}

TEST(DownloadLoop, TheExpectedTotalIsReportedAsGivenWhateverArrives) {
  // Only 6,000 of the 5,000,000 announced bytes arrive. The loop still succeeds and does not
  // adjust the total.
  FakeBody body{{3000, 3000}, 100ms};
  EventLog log;
  auto archive = read_archive(body.reader(), 5'000'000, log.reporter(), limits_with(body));
  ASSERT_TRUE(archive) << archive.error();
  for (const auto& event : log.downloads()) EXPECT_EQ(event.total, 5'000'000u);
  EXPECT_EQ(log.downloads().back().downloaded, 6000u);
}

TEST(DownloadLoop, AcceptsExactlyTheCapAndFailsAfterTheChunkThatCrossesIt) {
  DownloadLimits limits;
  // Ten chunks of 100 bytes reach the cap exactly, and that is allowed.
  limits.size_cap = 1000;
  limits.chunk_size = 100;

  FakeBody exact{std::vector<std::size_t>(10, 100)};
  limits.clock = exact.clock();
  EventLog log;
  auto accepted = read_archive(exact.reader(), std::nullopt, log.reporter(), limits);
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(accepted->bytes.size(), 1000u);

  FakeBody over{std::vector<std::size_t>(20, 100)};
  limits.clock = over.clock();
  auto refused = read_archive(over.reader(), std::nullopt, log.reporter(), limits);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "bundle exceeds maximum size");
  // The eleventh piece brings the count to 1,100 and ends the loop; the other nine are never asked
  // for.
  EXPECT_EQ(over.calls, 11u);
}

TEST(DownloadLoop, AFailedReadEndsTheDownloadWithItsText) {
  EventLog log;
  int calls = 0;
  const BodyReader reader = [&calls](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
    // The first read succeeds, so the failure comes with part of the body already held, and no
    // archive is returned.
    if (++calls == 1) return buffer.size();
    return fail("connection reset");
  };
  auto archive = read_archive(reader, std::nullopt, log.reporter(), DownloadLimits{});
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error(), "bundle download interrupted: connection reset");
  EXPECT_EQ(log.downloads().front(), (OtaDownloading{0, std::nullopt}));
}

}  // namespace
}  // namespace quillory::bundle_manager
