/*
 * Tests the log output through the file it leaves behind: a test starts logging in a temporary
 * home, writes records through the per-target loggers and reads the file back from disk. The
 * fixture supplies the paths and a setup call with a chosen size limit, but it does not call setup
 * itself, because several tests must first plant a file for it to find. The installed sinks are
 * shared by the loggers and outlive a single test, so they are cleared after each one.
 */
#include "app/log_file.h"

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.h"
#include "support/temp_home.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class LogFileTest : public ::testing::Test {
 protected:
  // Runs before home_ is destroyed, so the loggers let go of a file inside that home and the next
  // test starts without a leftover sink.
  void TearDown() override { logs::install_sinks({}); }

  // Stdout is off, which leaves the file as the only output. Tests pass a small limit to force a
  // new file, or a large one to rule that out.
  Status setup(std::size_t limit = logs::kLogSizeLimit) {
    return logs::setup_logging(
        {.directory = dir(), .product_name = "Quillory", .size_limit = limit, .to_stdout = false});
  }
  fs::path dir() const { return home_.log_dir(); }
  fs::path file() const { return dir() / "Quillory.log"; }

  TempHome home_;
};

TEST_F(LogFileTest, FirstStartCreatesTheFolderAndEveryTargetWritesToTheOneFile) {
  ASSERT_TRUE(setup().has_value());
  logs::shell().error("one");
  logs::startup().warn("two {}", 2);
  logs::bundle_manager().info("three");
  logs::api_bridge().trace("four");

  const auto lines = lines_of(read_file(file()));
  // Must stop the test on a mismatch, because the loop below uses the line index to read expected.
  ASSERT_EQ(lines.size(), 4u);
  // Captures target, level and message. Date and time are checked by shape only, since their
  // values change with each run. The second line, for example, yields
  // "quillory_desktop_lib::startup", "WARN" and "two 2".
  const std::regex shape(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[([a-z_:]+)\]\[([A-Z]+)\] (.*))");
  const std::vector<std::array<std::string, 3>> expected = {
      {"quillory_desktop_lib", "ERROR", "one"},
      {"quillory_desktop_lib::startup", "WARN", "two 2"},
      {"quillory_desktop_lib::bundle_manager", "INFO", "three"},
      {"quillory_desktop_lib::api_bridge", "TRACE", "four"},
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, shape)) << lines[i];
    EXPECT_EQ(match[1], expected[i][0]);
    EXPECT_EQ(match[2], expected[i][1]);
    EXPECT_EQ(match[3], expected[i][2]);
  }
}

TEST_F(LogFileTest, FolderAndFileAreTheUsersAlone) {
  ::umask(022);  // what a desktop session usually has: without our own modes, others could read
  ASSERT_TRUE(setup().has_value());
  logs::shell().info("private");
  EXPECT_EQ(fs::status(dir()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LogFileTest, RestartAppendsToTheExistingFile) {
  write_file(file(), "earlier run\n");
  ASSERT_TRUE(setup().has_value());
  logs::shell().info("later run");
  const auto lines = lines_of(read_file(file()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier run");
  EXPECT_TRUE(lines[1].ends_with("later run"));
}

TEST_F(LogFileTest, StartOnAFullFileBeginsAnEmptyOne) {
  // Exactly at the limit, so not one more byte fits. The size is checked before anything is
  // logged, which shows that setup empties the file and not the first record.
  write_file(file(), std::string(logs::kLogSizeLimit, 'x'));
  ASSERT_TRUE(setup().has_value());
  EXPECT_EQ(fs::file_size(file()), 0u);
  logs::shell().info("fresh");
  EXPECT_EQ(lines_of(read_file(file())).size(), 1u);
}

TEST_F(LogFileTest, RecordThatWouldPassTheLimitStartsANewFile) {
  ASSERT_TRUE(setup().has_value());
  const std::string filler(900, 'f');
  std::size_t written = 0;
  int count = 0;
  // Fill to just below the limit, then one more record must not fit.
  while (true) {
    const auto before = fs::file_size(file());
    logs::shell().info("{} {}", count++, filler);
    const auto after = fs::file_size(file());
    // A file that shrank was begun anew by this record; written still holds the final size of the
    // one before.
    if (after < before) break;
    written = after;
    ASSERT_LE(written, logs::kLogSizeLimit);
  }
  const auto lines = lines_of(read_file(file()));
  ASSERT_EQ(lines.size(), 1u);
  // count was already raised when the record was logged, so the record that opened the new file
  // carries count - 1.
  EXPECT_TRUE(lines[0].ends_with(std::to_string(count - 1) + " " + filler));
  // The extra 1 is the newline that getline removed. The sum shows that the new file was needed:
  // old content plus this record would have passed the limit.
  EXPECT_GT(written + lines[0].size() + 1, logs::kLogSizeLimit);
}

TEST_F(LogFileTest, RecordLongerThanTheLimitIsStillWrittenAlone) {
  ASSERT_TRUE(setup().has_value());
  logs::shell().info("small");
  const std::string huge(logs::kLogSizeLimit + 10, 'h');
  logs::shell().info("{}", huge);
  const auto lines = lines_of(read_file(file()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(huge));
}

TEST_F(LogFileTest, LinesFromManyThreadsNeverInterleave) {
  // 4 threads times 500 records of under 200 bytes stay below 400,000 bytes, so no new file is
  // begun and all 2000 lines can be counted.
  ASSERT_TRUE(setup(10'000'000).has_value());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) logs::startup().info("thread {} record {} {}", t, i, std::string(100, 'a' + t));
    });
  }
  for (auto& thread : threads) thread.join();
  const auto lines = lines_of(read_file(file()));
  ASSERT_EQ(lines.size(), 2000u);
  // Group 2 takes the first filler letter and \2{99} demands 99 more of the same, 100 in all. A
  // line mixed from two threads would break that run.
  const std::regex shape(
      R"(\[[^\]]+\]\[[^\]]+\]\[quillory_desktop_lib::startup\]\[INFO\] thread (\d) record \d+ ([a-d])\2{99})");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, shape)) << line;
}

TEST_F(LogFileTest, RecordsFollowTheFileWhenAnotherProcessRotatesOrDeletesIt) {
  ASSERT_TRUE(setup(2'000).has_value());
  // This record and the second logger's carry 1,500 and 500 bytes of filler plus their text, so
  // together they exceed 2,000 and the second one has to rotate.
  logs::shell().info("first, before the rotation {}", std::string(1'500, 'f'));

  // A second instance: its own output on the same file, rotating it with a record that does not fit.
  auto second_sink = logs::SizeLimitedFileSink::open(file(), 2'000);
  ASSERT_TRUE(second_sink) << second_sink.error();
  spdlog::logger second("second", *second_sink);
  second.info("second {}", std::string(500, 's'));
  ASSERT_EQ(lines_of(read_file(file())).size(), 1u);

  // This logger had the file open before the rotation. Its record must follow the second logger's
  // line in the file now at that path.
  logs::shell().info("first, after the rotation");
  auto lines = lines_of(read_file(file()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].ends_with("first, after the rotation")) << lines[1];

  // A deleted file is begun anew.
  fs::remove(file());
  logs::shell().info("first, after the deletion");
  lines = lines_of(read_file(file()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("first, after the deletion")) << lines[0];
}

TEST_F(LogFileTest, UnusableFolderFailsSetUpWithText) {
  // A plain file takes the name of a folder on the way to the log folder, so that folder cannot be
  // created.
  write_file(home_.state_home() / "dev.quillory.desktop", "a file where the folder should be");
  const auto result = setup();
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("create log dir"), std::string::npos) << result.error();
}

}  // namespace
}  // namespace quillory
