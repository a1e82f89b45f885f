#include "app/log_file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/system_error.h"
#include "platform/fd_io.h"

namespace quillory::logs {
namespace {

Result<int> open_append(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return fail(system_error_text(errno));
  return fd;
}

}  // namespace

Result<std::shared_ptr<SizeLimitedFileSink>> SizeLimitedFileSink::open(std::filesystem::path path,
                                                                        std::size_t size_limit) {
  auto fd = open_append(path);
  if (!fd) return fail("open log file " + path.string() + ": " + fd.error());
  struct stat info {};
  if (::fstat(*fd, &info) != 0) {
    const int error = errno;
    ::close(*fd);
    return fail("open log file " + path.string() + ": " + system_error_text(error));
  }
  std::shared_ptr<SizeLimitedFileSink> sink(
      new SizeLimitedFileSink(std::move(path), size_limit, *fd, static_cast<std::size_t>(info.st_size)));
  // A run never starts on a full file.
  if (sink->size_ >= size_limit && !sink->rotate()) {
    return fail("replace full log file " + sink->path_.string() + ": " + system_error_text(errno));
  }
  return sink;
}

SizeLimitedFileSink::SizeLimitedFileSink(std::filesystem::path path, std::size_t size_limit, int fd,
                                         std::size_t size)
    : path_(std::move(path)), size_limit_(size_limit), fd_(fd), size_(size) {}

SizeLimitedFileSink::~SizeLimitedFileSink() {
  if (fd_ >= 0) ::close(fd_);
}

bool SizeLimitedFileSink::rotate() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  const bool deleted = ::unlink(path_.c_str()) == 0 || errno == ENOENT;
  const int unlink_errno = errno;
  // Keep an open file either way, so one failed deletion does not silence every later record.
  reopen();
  errno = unlink_errno;
  return deleted;
}

void SizeLimitedFileSink::reopen() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  if (auto fd = open_append(path_)) {
    fd_ = *fd;
    struct stat info {};
    size_ = ::fstat(fd_, &info) == 0 ? static_cast<std::size_t>(info.st_size) : 0;
  }
}

void SizeLimitedFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  const std::string_view text(line.data(), line.size());
  // Another process on the same file (a second instance during its short life) may have rotated it: the
  // records must go to the file the path names, not into the deleted one.
  if (fd_ < 0 || !platform::path_names_open_file(path_, fd_)) reopen();
  if (size_ > 0 && size_ + text.size() > size_limit_) {
    if (!rotate()) return;  // the old file could not be deleted: this record is lost for the file
  }
  if (fd_ < 0) return;
  if (platform::write_fully(fd_, text) == 0) size_ += text.size();
}

}  // namespace quillory::logs
