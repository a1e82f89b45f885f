/*
 * Decides how a written tree is flushed and does the flushing file by file. A writer queues open
 * files in a FileFlusher, whose threads take them out, flush and close them; one mutex guards the
 * queue, the finishing flag and the first error. Folders are flushed after the files, and only
 * when no file failed.
 */
#include "platform/durable_files.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/folder_tree.h"

namespace quillory::platform {

namespace fs = std::filesystem;

std::optional<std::uint64_t> unwritten_bytes_in(std::string_view meminfo) {
  std::uint64_t total = 0;
  int found = 0;
  while (!meminfo.empty()) {
    const std::size_t end = std::min(meminfo.find('\n'), meminfo.size());
    const std::string_view line = meminfo.substr(0, end);
    meminfo.remove_prefix(std::min(end + 1, meminfo.size()));
    // The colon keeps out longer names such as `WritebackTmp:`.
    if (!line.starts_with("Dirty:") && !line.starts_with("Writeback:")) continue;
    // "Dirty:             1234 kB"
    std::string_view value = line.substr(line.find(':') + 1);
    value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
    std::uint64_t kibibytes = 0;
    const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), kibibytes);
    // One unreadable value makes the whole answer unknown rather than too small. 1234 kB adds 1234
    // * 1024 = 1263616 bytes.
    if (error != std::errc() || std::string_view(rest, value.data() + value.size()) != " kB") return std::nullopt;
    total += kibibytes * 1024;
    ++found;
  }
  if (found != 2) return std::nullopt;
  return total;
}

TreeFlush choose_tree_flush(std::optional<std::uint64_t> unwritten, bool reopening_is_cheap,
                            std::uint64_t others_limit) {
  // An unknown amount counts as too much; an amount equal to the limit still passes.
  if (unwritten && *unwritten <= others_limit) return TreeFlush::whole_file_system;
  return reopening_is_cheap ? TreeFlush::each_file_afterwards : TreeFlush::each_file_as_written;
}

namespace {

// Walking backwards puts children first only because the list is expected to name a folder before
// those inside it.
Status sync_listed_folders(const fs::path& root, const std::vector<fs::path>& folders) {
  // A folder's own name is in its parent: the parent comes after it.
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    if (auto flushed = sync_directory(*folder); !flushed) return flushed;
  }
  return sync_directory(root);
}

}  // namespace

Status sync_folders(const fs::path& root) {
  auto tree = list_tree(root);
  if (!tree) return fail(tree.error());
  return sync_listed_folders(root, tree->folders);
}

// At least one place in the queue, as with 0 `hand_over` would wait for room that never comes.
FileFlusher::FileFlusher(unsigned threads, std::size_t most_waiting)
    : most_waiting_(std::max<std::size_t>(most_waiting, 1)) {
  for (unsigned index = 0; index < threads; ++index) {
    try {
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      break;  // no thread to be had: fewer flush it all, or the caller's own
    }
  }
}

FileFlusher::~FileFlusher() { static_cast<void>(finish()); }

void FileFlusher::hand_over(FileDescriptor file) {
  {
    std::unique_lock lock(mutex_);
    // `finishing_` is tested first, so `threads_` is not read while finish() clears it without the
    // lock.
    room_.wait(lock, [this] { return finishing_ || threads_.empty() || waiting_.size() < most_waiting_; });
    if (!finishing_ && !threads_.empty()) {
      waiting_.push_back(std::move(file));
      work_.notify_one();
      return;
    }
  }
  // Reached with the mutex released, which flush_and_close needs, as it locks it to record a
  // failure.
  flush_and_close(std::move(file));
}

Status FileFlusher::finish() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so that a thread between testing its condition and falling asleep
    // cannot miss the wake-up.
    finishing_ = true;
  }
  work_.notify_all();
  room_.notify_all();
  // The mutex must be free here: the threads need it to empty the queue, and joining them while
  // holding it would deadlock.
  threads_.clear();  // joins: each thread ends once nothing is left waiting
  std::lock_guard lock(mutex_);
  if (error_) return fail(*error_);
  return {};
}

void FileFlusher::flush_and_close(FileDescriptor file) {
  auto done = flush_file(file.get());
  if (done) {
    done = file.close();
    if (!done) done = fail("close file: " + done.error());
  } else {
    done = fail("flush file: " + done.error());
  }
  if (done) return;
  std::lock_guard lock(mutex_);
  if (!error_) error_ = std::move(done.error());
}

void FileFlusher::run() {
  for (;;) {
    FileDescriptor file;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [this] { return finishing_ || !waiting_.empty(); });
      // Only true when finishing, so files still queued are flushed before the thread ends.
      if (waiting_.empty()) return;
      file = std::move(waiting_.front());
      waiting_.pop_front();
    }
    // The lock is released by now, so other threads can take files while this one waits for the
    // disk.
    room_.notify_one();
    flush_and_close(std::move(file));
  }
}

Status flush_tree_file_by_file(const fs::path& root, unsigned threads) {
  auto tree = list_tree(root);
  if (!tree) return fail("flush file: " + tree.error());
  FileFlusher flusher(threads);
  std::optional<std::string> unopened;
  for (const fs::path& file : tree->files) {
    auto opened = open_for_flush(file);
    if (opened) {
      flusher.hand_over(std::move(*opened));
    } else if (!unopened) {
      unopened = "flush file: " + opened.error();
    }
  }
  auto flushed = flusher.finish();
  // A file that could not be opened is reported ahead of a failed flush.
  if (unopened) return fail(*unopened);
  if (!flushed) return flushed;
  return sync_listed_folders(root, tree->folders);
}

}  // namespace quillory::platform
