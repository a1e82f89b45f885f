#pragma once
// Flushing to the disk what a power cut must not lose: the bytes of written files, and the names in a
// folder (new entries, renames). Until then the system may keep them in memory only, in any order.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "platform/file_descriptor.h"

namespace quillory::platform {

// The folder's entries, so that a file created or renamed in it survives a power cut under its new name.
// The error is the system's text alone.
Status sync_directory(const std::filesystem::path& dir);

// `root` and every folder below it, the deepest first: their entries, not the files' bytes. The error is
// the system's text alone.
Status sync_folders(const std::filesystem::path& root);

// The bytes the system holds to write to disks and has not written yet, from the text of /proc/meminfo
// ("Dirty" plus "Writeback"); nothing when they are not there.
std::optional<std::uint64_t> unwritten_bytes_in(std::string_view meminfo);

// The same for this system now (Linux); nothing where the system does not tell (Windows).
std::optional<std::uint64_t> unwritten_bytes();

// How a freshly written tree of thousands of files is made durable.
enum class TreeFlush {
  // One flush of the whole file system once the tree is written (sync_file_system): far the fastest, but it
  // also waits for whatever every other program has left unwritten on it.
  whole_file_system,
  // Each file opened again and flushed once the whole tree is written (flush_tree_file_by_file), then the
  // folders: flushes that overlap the writing stall the writer on the file system's journal.
  each_file_afterwards,
  // Each file flushed on the descriptor that wrote it (FileFlusher), then the folders: where opening a
  // file again costs a scan by antivirus programs (Windows).
  each_file_as_written,
};

// Opening a file again costs next to nothing on Linux; on Windows antivirus programs scan it again.
#ifdef _WIN32
inline constexpr bool kReopeningIsCheap = false;
#else
inline constexpr bool kReopeningIsCheap = true;
#endif

// The whole file system only when what the system holds unwritten is known and at most `others_limit`;
// otherwise each file on its own, afterwards where reopening is cheap.
inline constexpr std::uint64_t kOthersUnwrittenLimit = std::uint64_t{32} << 20;
TreeFlush choose_tree_flush(std::optional<std::uint64_t> unwritten, bool reopening_is_cheap = kReopeningIsCheap,
                            std::uint64_t others_limit = kOthersUnwrittenLimit);

// Every file and folder of the file system that holds `inside` (Linux's syncfs). The error is the system's
// text alone; where there is no such call (Windows) it always fails.
Status sync_file_system(const std::filesystem::path& inside);

// The bytes written through the open file, and what reading them back needs (its size), on the disk. The
// error is the system's text alone.
Status flush_file(NativeFile file);

// Flushes and closes files that a writer has finished, on the descriptors they were written through: a
// file opened again only to flush it costs a scan by antivirus programs on Windows, and flushing the whole
// file system instead (Linux's syncfs) waits for every other program's unwritten data as well. Each flush
// waits for the disk, so many run at once, on threads of the flusher's own: the file system commits the
// flushes that wait together in one go. The writer never starts a file's write-back itself: that allocates
// and submits on the writer's thread, which made unpacking three to four times slower, while a flush that
// finds the bytes still in memory writes them on the flusher's thread.
// How many flushes wait for the disk at once by default: more than 64 merged no more of them into each of
// the file system's commits.
inline constexpr unsigned kFlushThreads = 64;

class FileFlusher {
 public:
  // Flushes on up to `threads` threads; with none to be had, `hand_over` flushes on its caller's. At most
  // `most_waiting` files wait open for a flush: a writer faster than the disk waits in `hand_over` rather
  // than run the process out of descriptors.
  explicit FileFlusher(unsigned threads = kFlushThreads, std::size_t most_waiting = 256);
  // Waits for what was handed over, as finish() does, and drops any failure.
  ~FileFlusher();
  FileFlusher(const FileFlusher&) = delete;
  FileFlusher& operator=(const FileFlusher&) = delete;

  // Leaves the flush and the close to the flusher; waits while `most_waiting` files are waiting already.
  // Safe from several threads at once.
  void hand_over(FileDescriptor file);

  // Returns once every file handed over is flushed and closed: the first failure, "flush file: " or
  // "close file: " with the system's text. Files handed over afterwards are flushed on the caller's thread.
  Status finish();

 private:
  void flush_and_close(FileDescriptor file);
  void run();

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable room_;
  std::size_t most_waiting_;
  std::deque<FileDescriptor> waiting_;
  bool finishing_ = false;
  std::optional<std::string> error_;
  std::vector<std::jthread> threads_;
};

// Opens every file below `root` again and flushes it, on the threads of a FileFlusher, then the folders as
// sync_folders does, from the same listing. A file's failure is "flush file: " with the system's text, once
// every file that could be flushed was; a folder's is the system's text alone.
Status flush_tree_file_by_file(const std::filesystem::path& root, unsigned threads = kFlushThreads);

}  // namespace quillory::platform
