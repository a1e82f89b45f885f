#include "platform/durable_files.h"

#include <algorithm>
#include <system_error>

#include "platform/folder_tree.h"

namespace quillory::platform {

namespace fs = std::filesystem;

Status sync_folders(const fs::path& root) {
  auto folders = folders_below(root);
  if (!folders) return fail(folders.error());
  // A folder's own name is in its parent: the parent comes after it.
  for (auto folder = folders->rbegin(); folder != folders->rend(); ++folder) {
    if (auto flushed = sync_directory(*folder); !flushed) return flushed;
  }
  return sync_directory(root);
}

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
  start_write_back(file.get());
  {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return finishing_ || threads_.empty() || waiting_.size() < most_waiting_; });
    if (!finishing_ && !threads_.empty()) {
      waiting_.push_back(std::move(file));
      work_.notify_one();
      return;
    }
  }
  flush_and_close(std::move(file));
}

Status FileFlusher::finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  work_.notify_all();
  room_.notify_all();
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
      if (waiting_.empty()) return;
      file = std::move(waiting_.front());
      waiting_.pop_front();
    }
    room_.notify_one();
    flush_and_close(std::move(file));
  }
}

}  // namespace quillory::platform
