// Flushing written files on the descriptors that wrote them, and the folders that name them: on both
// systems (cross-built for Windows and run under Wine).

#include "platform/durable_files.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/win32.h"
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/folder_tree.h"

namespace quillory::platform {
namespace {

namespace fs = std::filesystem;

class DurableFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quillory-durable-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  FileDescriptor written(const fs::path& path, std::string_view bytes) {
    auto file = open_truncated(path);
    EXPECT_TRUE(file) << file.error();
    EXPECT_TRUE(write_fully(file->get(), bytes));
    return std::move(*file);
  }

  fs::path dir_;
};

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A descriptor the system refuses to flush: the read end of a pipe on Linux, a file opened for reading
// only on Windows.
FileDescriptor unflushable([[maybe_unused]] const fs::path& dir) {
#ifdef _WIN32
  std::ofstream(dir / "read-only") << "r";
  return FileDescriptor(
      ::CreateFileW((dir / "read-only").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
#else
  int ends[2];
  EXPECT_EQ(::pipe(ends), 0);
  ::close(ends[1]);
  return FileDescriptor(ends[0]);
#endif
}

TEST_F(DurableFiles, FilesHandedOverFromSeveralThreadsAreFlushedAndClosedAndTheirFoldersSynced) {
  {
    FileFlusher flusher(3);
    std::vector<std::jthread> writers;
    for (int writer = 0; writer < 4; ++writer) {
      writers.emplace_back([&, writer] {
        const fs::path folder = dir_ / ("w" + std::to_string(writer)) / "lib";
        fs::create_directories(folder);
        for (int file = 0; file < 25; ++file) {
          flusher.hand_over(written(folder / (std::to_string(file) + ".js"), std::to_string(writer * 100 + file)));
        }
      });
    }
    writers.clear();
    auto finished = flusher.finish();
    EXPECT_TRUE(finished) << finished.error();
    // After finish, files are flushed on the caller's thread.
    flusher.hand_over(written(dir_ / "late.js", "late"));
  }
  EXPECT_EQ(contents(dir_ / "w3" / "lib" / "24.js"), "324");
  EXPECT_EQ(contents(dir_ / "late.js"), "late");
  // Closed: the whole tree can go, on Windows too.
  auto synced = sync_folders(dir_);
  EXPECT_TRUE(synced) << synced.error();
  std::error_code ec;
  fs::remove_all(dir_ / "w0", ec);
  EXPECT_FALSE(ec) << ec.message();

  EXPECT_FALSE(sync_folders(dir_ / "missing"));
}

TEST_F(DurableFiles, TheFirstFailureIsKeptAndTheOtherFilesAreStillFlushed) {
  for (const unsigned threads : {0u, 2u}) {
    FileFlusher flusher(threads);
    flusher.hand_over(written(dir_ / "before.js", "before"));
    flusher.hand_over(unflushable(dir_));
    flusher.hand_over(written(dir_ / "after.js", "after"));
    auto finished = flusher.finish();
    ASSERT_FALSE(finished) << threads;
    EXPECT_TRUE(finished.error().starts_with("flush file: ")) << finished.error();
    EXPECT_EQ(contents(dir_ / "after.js"), "after");
  }
}

#ifndef _WIN32
// Writing a small file takes far less time than flushing it to a disk: the files waiting for their flush
// must not hold so many descriptors open that the writer can open no more.
TEST_F(DurableFiles, AWriterFasterThanTheDiskWaitsInsteadOfRunningOutOfDescriptors) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Room for what the process holds now and a few dozen more.
  int open_now = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    static_cast<void>(entry);
    ++open_now;
  }
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(open_now + 48);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  Status finished;
  {
    FileFlusher flusher(4, 16);
    for (int file = 0; file < 600; ++file) {
      auto out = open_truncated(dir_ / (std::to_string(file) + ".js"));
      if (!out) {
        ADD_FAILURE() << "file " << file << ": " << out.error();
        break;
      }
      ASSERT_TRUE(write_fully(out->get(), std::to_string(file)));
      flusher.hand_over(std::move(*out));
    }
    finished = flusher.finish();
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(finished) << finished.error();
  EXPECT_EQ(contents(dir_ / "599.js"), "599");
}
#endif

TEST_F(DurableFiles, AWrittenTreeIsFlushedFileByFileAndFolderByFolderWithoutOpeningWhatIsNoFile) {
  for (const char* folder : {"a/b/c", "a/d", "e"}) fs::create_directories(dir_ / folder);
  for (const char* file : {"a/b/c/index.js", "a/d/x.js", "e/y.bin", "top.json"}) written(dir_ / file, file);
#ifndef _WIN32
  // Opening a pipe for reading would wait for a writer; a link may lead outside the tree.
  ASSERT_EQ(::mkfifo((dir_ / "a/pipe").c_str(), 0600), 0);
  fs::create_symlink("/etc/hostname", dir_ / "e/link");
  fs::create_directory_symlink("/etc", dir_ / "e/etc");
#endif
  auto tree = list_tree(dir_);
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_EQ(tree->folders.size(), 5u);
  EXPECT_EQ(tree->files.size(), 4u);

  auto flushed = flush_tree_file_by_file(dir_, 3);
  EXPECT_TRUE(flushed) << flushed.error();
  EXPECT_EQ(contents(dir_ / "a/b/c/index.js"), "a/b/c/index.js");

  auto missing = flush_tree_file_by_file(dir_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("flush file: ")) << missing.error();
}

TEST(TreeFlush, TheWholeFileSystemIsFlushedOnlyWhenLittleOfOtherProgramsWaitsToBeWritten) {
  const std::string meminfo =
      "MemTotal:       24615232 kB\nDirty:              1024 kB\nWriteback:           512 kB\nWritebackTmp:  0 kB\n";
  EXPECT_EQ(unwritten_bytes_in(meminfo), std::uint64_t{1536} * 1024);
  // Anything unreadable means not knowing, and so flushing file by file.
  for (const std::string_view unreadable : {"", "MemTotal: 1 kB\n", "Dirty: 12 kB\n", "Dirty: x kB\nWriteback: 0 kB\n",
                                            "Dirty: 12 MB\nWriteback: 0 kB\n"}) {
    EXPECT_EQ(unwritten_bytes_in(unreadable), std::nullopt) << unreadable;
  }
  struct Case {
    std::optional<std::uint64_t> unwritten;
    bool reopening_is_cheap;
    TreeFlush chosen;
  };
  for (const auto& [unwritten, cheap, chosen] : {
           Case{0, true, TreeFlush::whole_file_system},
           Case{kOthersUnwrittenLimit, false, TreeFlush::whole_file_system},
           Case{kOthersUnwrittenLimit + 1, true, TreeFlush::each_file_afterwards},
           Case{std::nullopt, true, TreeFlush::each_file_afterwards},
           Case{kOthersUnwrittenLimit + 1, false, TreeFlush::each_file_as_written},
           Case{std::nullopt, false, TreeFlush::each_file_as_written},
       }) {
    EXPECT_EQ(choose_tree_flush(unwritten, cheap), chosen) << unwritten.value_or(0) << " " << cheap;
  }
#ifndef _WIN32
  // This system tells.
  EXPECT_TRUE(unwritten_bytes().has_value());
  EXPECT_TRUE(sync_file_system(fs::temp_directory_path()));
#else
  EXPECT_EQ(unwritten_bytes(), std::nullopt);
#endif
}

}  // namespace
}  // namespace quillory::platform
