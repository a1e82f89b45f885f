/*
 * Unpacks generated zip archives with one or more workers and checks that the outcome does not
 * depend on how many there are. A shared fixture builds each archive and gives each worker count a
 * staging folder of its own. The tests cover the serial calls to the probe and the progress, which
 * error is reported, entries that share a file, the size limits, and names that Windows cannot
 * hold.
 */
#include "bundle_manager/extraction.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixtures.h"
#include "support/temp_home.h"

namespace quillory::bundle_manager {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ZipEntrySpec;
using Kind = ZipEntrySpec::Kind;

// Enough entries for several workers: folders with files in them, each file naming itself.
std::vector<ZipEntrySpec> many_entries(int count) {
  std::vector<ZipEntrySpec> entries;
  for (int i = 0; i < count; ++i) {
    const std::string folder = "lib/m" + std::to_string(i / 20) + "/";
    // A folder entry precedes each group of 20 files, so 400 files make 420 entries.
    if (i % 20 == 0) entries.push_back({folder, "", Kind::directory});
    entries.push_back(
        {folder + "f" + std::to_string(i) + ".js", "module " + std::to_string(i), Kind::file, i % 3 != 0});
  }
  return entries;
}

class ExtractArchive : public ::testing::Test {
 protected:
  // Declared before work, whose initialiser uses it.
  testing::TempHome home;
  fs::path work = home.root() / "work";

  Bytes python(const std::vector<ZipEntrySpec>& entries) { return testing::python_zip(work, entries); }

  // Unpacks into a fresh folder of its own for each number of workers.
  Status extract(const Bytes& archive, unsigned workers, const UpdateProbe& probe = {},
                 NameRules rules = NameRules::portable, const ExtractionLimits& limits = {},
                 const UnpackProgress& progress = {}) {
    const fs::path staging = folder(workers);
    // Cleared on each call, so a test that extracts several times does not see files from the
    // round before.
    fs::remove_all(staging);
    fs::create_directories(staging);
    return extract_archive(archive, staging, probe, workers, rules, limits, nullptr, progress);
  }
  fs::path folder(unsigned workers) const { return home.root() / ("staging-" + std::to_string(workers)); }
};

TEST_F(ExtractArchive, SeveralWorkersUnpackEveryEntryAndTellTheProbeAndTheProgressOneAtATime) {
  const Bytes archive = python(many_entries(400));
  std::atomic<bool> inside{false};
  std::atomic<int> overlaps{0};
  // A plain int on purpose: it relies on the probe being called by one worker at a time.
  int files = 0;
  const UpdateProbe probe = [&](UpdatePoint point) {
    ASSERT_EQ(point, UpdatePoint::entry_extracted);
    // If the flag was already set, another worker is inside the probe at this moment, and that is
    // counted as an overlap.
    if (inside.exchange(true)) ++overlaps;
    ++files;
    inside = false;
  };
  std::atomic<bool> telling{false};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> told;  // unguarded: the progress is told one at a time
  const UnpackProgress progress = [&](std::uint64_t unpacked, std::uint64_t total) {
    if (telling.exchange(true)) ++overlaps;
    told.emplace_back(unpacked, total);
    telling = false;
  };
  auto extracted = extract(archive, 4, probe, NameRules::portable, {}, progress);
  ASSERT_TRUE(extracted) << extracted.error();
  // Only files are told to the probe, not the 20 folder entries.
  EXPECT_EQ(files, 400);
  EXPECT_EQ(overlaps, 0);
  std::uint64_t bytes = 0;
  for (int i = 0; i < 400; ++i) bytes += ("module " + std::to_string(i)).size();
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.back(), std::make_pair(bytes, bytes));
  // The count may stand still but not fall, and the total is the full size from the first call on.
  for (std::size_t i = 1; i < told.size(); ++i) {
    EXPECT_LE(told[i - 1].first, told[i].first) << "the count went back at " << i;
    EXPECT_EQ(told[i].second, bytes);
  }
  for (int i = 0; i < 400; ++i) {
    const fs::path file = folder(4) / ("lib/m" + std::to_string(i / 20)) / ("f" + std::to_string(i) + ".js");
    ASSERT_EQ(testing::read_file(file), "module " + std::to_string(i)) << file;
  }
}

TEST_F(ExtractArchive, TheFailureIsTheFirstBadEntrysWhateverTheNumberOfWorkers) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, ZipEntrySpec>> bad;  // placed before the entry at that position
    std::string error;
  };
  const Case cases[] = {
      {"escaping name, then a method",
       {{150, {"../evil.js", "x"}}, {300, {"late.js", "x", Kind::file, true, false, "bzip2"}}},
       "zip slip rejected: ../evil.js"},
      {"method, then an escaping name",
       {{150, {"early.js", "x", Kind::file, true, false, "lzma"}}, {300, {"/etc/evil.js", "x"}}},
       "zip entry: Compression method not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ZipEntrySpec> entries = many_entries(400);
    // Inserted from the back, so that the insertion at 300 does not shift the place meant for the
    // one at 150.
    for (auto it = c.bad.rbegin(); it != c.bad.rend(); ++it) {
      entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(it->first), it->second);
    }
    const Bytes archive = python(entries);
    // With several workers the later bad entry may be met first, yet the reported error must be
    // that of the earlier one, as with a single worker.
    for (const unsigned workers : {1u, 2u, 4u}) {
      auto extracted = extract(archive, workers);
      ASSERT_FALSE(extracted) << workers << " workers";
      EXPECT_EQ(extracted.error(), c.error) << workers << " workers";
      // The escaping name climbs one level out of the staging folder, which would put the file
      // here.
      EXPECT_FALSE(fs::exists(home.root() / "evil.js"));
    }
  }
}

TEST_F(ExtractArchive, AFileNamedTwiceEndsWithTheLaterEntryAsInOrder) {
  // Side by side, a long entry and a short one for the same file would be written at the same time by
  // two workers, the short one over the start of the long one.
  std::vector<ZipEntrySpec> entries = many_entries(300);
  // Both names lead to the same file once the doubled slash and the dot are resolved, so comparing
  // the raw names would not show the clash.
  entries.insert(entries.begin() + 100,
                 {{"lib/twice.js", std::string(4'000'000, 'a'), Kind::file, false}, {"lib//./twice.js", "second"}});
  auto extracted = extract(python(entries), 4);
  ASSERT_TRUE(extracted) << extracted.error();
  EXPECT_EQ(testing::read_file(folder(4) / "lib/twice.js"), "second");
}

TEST_F(ExtractArchive, ABombIsRefusedBeforeItFillsTheDisk) {
  // A few kilobytes that inflate to 8 MiB of one letter: far beyond 50 times the archive.
  const Bytes bomb = python({{"server.js", "engine"}, {"padding.bin", std::string(8 << 20, 'z')}});
  ASSERT_LT(bomb.size(), 100'000u);
  // A declared size that lies: the entry inflates to 100,000 bytes but says 1,000.
  Bytes liar = python({{"server.js", "engine"}, {"data.bin", std::string(100'000, 'A')}});
  // 100,000 is 0x186A0, stored with the lowest byte first.
  const Bytes declared = {0xA0, 0x86, 0x01, 0x00};  // 100,000 as the headers write it
  int patched = 0;
  for (auto at = std::search(liar.begin(), liar.end(), declared.begin(), declared.end()); at != liar.end();
       at = std::search(at, liar.end(), declared.begin(), declared.end())) {
    // Moves `at` past the four bytes as it writes, so the next search starts behind them. 1,000 is
    // 0x3E8.
    for (const std::uint8_t byte : {0xE8, 0x03, 0x00, 0x00}) *at++ = byte;  // 1,000
    ++patched;
  }
  ASSERT_EQ(patched, 2);  // the local header and the central directory
  struct Case {
    const char* name;
    // A reference, to avoid copying the archives. The one built in the table itself lives as long
    // as the array, because it is bound in a braced initialiser.
    const Bytes& archive;
    ExtractionLimits limits;
    std::string error;
  };
  // The expected megabytes are rounded up: an archive of 10,000 bytes may unpack to 500,000, which
  // is told as 1 MB. In the second case the ratio is set so high that the absolute cap decides. In
  // the third, 30 files in two folders make 32 entries, one over the limit.
  const Case cases[] = {
      {"ratio",
       bomb,
       {},
       fmt::format("zip too large: the archive unpacks to more than {} MB (50 times its size, at most 8192 MB)",
                   (bomb.size() * 50 + (1 << 20) - 1) >> 20)},
      {"absolute cap",
       bomb,
       {.max_unpacked_bytes = 1 << 20, .max_ratio = 1'000'000},
       "zip too large: the archive unpacks to more than 1 MB (1000000 times its size, at most 1 MB)"},
      {"entries",
       python(many_entries(30)),
       {.max_entries = 31},
       "zip too many entries: the archive holds 32, a bundle may hold 31"},
      {"declared size", liar, {}, "extract file: the entry unpacks to more than the 1000 bytes it declares"},
  };
  for (const Case& c : cases) {
    for (unsigned workers : {1u, 4u}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", workers " << workers);
      const Status extracted = extract(c.archive, workers, {}, NameRules::portable, c.limits);
      ASSERT_FALSE(extracted);
      EXPECT_EQ(extracted.error(), c.error);
      // The total size and the entry count are refused before unpacking starts. A false declared
      // size shows only while the entry is inflated, so files may already be there.
      if (c.error.starts_with("zip too")) {
        EXPECT_TRUE(fs::is_empty(folder(workers)));  // nothing written
      }
    }
  }
}

TEST_F(ExtractArchive, NamesWindowsCannotHoldAreRefusedThereAndUnpackedElsewhere) {
  // Covers device names with an extension and as a folder, a colon, a trailing dot, a folder
  // ending in a space, and a question mark.
  const std::vector<std::string> names = {"lib/CON.js", "lib/aux/index.js", "server.js:hidden",
                                          "lib/name.",  "lib/trail /x.js",  "lib/what?.js"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const Bytes archive = python({{"server.js", "ok"}, {name, "x"}});
    auto windows = extract(archive, 1, {}, NameRules::windows);
    ASSERT_FALSE(windows);
    EXPECT_EQ(windows.error(), "zip entry name not allowed on Windows: " + name);
    // The same archive must unpack under the portable rules, so the refusal comes from the rules
    // passed in and not from the system the test runs on.
    auto portable = extract(archive, 1, {}, NameRules::portable);
    EXPECT_TRUE(portable) << portable.error();
  }
}

}  // namespace
}  // namespace quillory::bundle_manager
