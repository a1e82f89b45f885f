/*
 * Opens, duplicates, measures, writes and closes files through POSIX calls, turning errno into the
 * system's text. A new descriptor goes straight into a FileDescriptor, so an early return closes
 * it. write_durably chains the other steps: permissions, write_fully, flush, then the checked
 * close.
 */
#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/system_error.h"

namespace quillory::platform {
namespace {

Result<FileDescriptor> open_file(const std::filesystem::path& path, int flags, std::filesystem::perms permissions) {
  // O_CLOEXEC is part of the open itself, so a fork and exec on another thread cannot slip in
  // between. The umask still trims the permissions of a new file.
  FileDescriptor file(::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(permissions)));
  if (!file) return fail(system_error_text(errno));
  return file;
}

}  // namespace

void FileDescriptor::reset(NativeFile fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Status FileDescriptor::close() {
  // release() empties the object first, so the destructor does not close again after a failure:
  // Linux frees the number even then, and another file may already have it.
  if (::close(release()) != 0) return fail(system_error_text(errno));
  return {};
}

Result<FileDescriptor> duplicate(NativeFile fd, int lowest) {
  FileDescriptor copy(::fcntl(fd, F_DUPFD_CLOEXEC, lowest));
  if (!copy) return fail(system_error_text(errno));
  return copy;
}

Result<FileDescriptor> open_for_append(const std::filesystem::path& path, std::filesystem::perms permissions) {
  return open_file(path, O_WRONLY | O_APPEND | O_CREAT, permissions);
}

Result<FileDescriptor> open_truncated(const std::filesystem::path& path, std::filesystem::perms permissions) {
  return open_file(path, O_WRONLY | O_CREAT | O_TRUNC, permissions);
}

Result<FileDescriptor> open_for_flush(const std::filesystem::path& path) {
  return open_file(path, O_RDONLY, std::filesystem::perms::none);
}

Result<std::optional<FileDescriptor>> create_new_file(const std::filesystem::path& path,
                                                      std::filesystem::perms permissions) {
  // O_EXCL makes the check and the creation one step: of two processes racing for the name, one
  // gets the file.
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(permissions)));
  if (!file) {
    const int error = errno;
    if (error == EEXIST) return std::optional<FileDescriptor>();
    return fail(system_error_text(error));
  }
  return std::optional<FileDescriptor>(std::move(file));
}

Result<std::uint64_t> file_size(const FileDescriptor& file) {
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return fail(system_error_text(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

Status write_fully(NativeFile fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    // After a short write, say 3 of 10 bytes, the loop goes on with the other 7.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

bool path_names_open_file(const std::filesystem::path& path, NativeFile fd) {
  struct stat open_file {};
  struct stat named {};
  if (::fstat(fd, &open_file) != 0 || open_file.st_nlink == 0) return false;
  if (::stat(path.c_str(), &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

Status write_durably(FileDescriptor file, std::string_view bytes, std::filesystem::perms permissions) {
  // fchmod is not trimmed by the umask, so the file ends up with exactly these permissions.
  if (::fchmod(file.get(), static_cast<mode_t>(permissions)) != 0) return fail(system_error_text(errno));
  if (auto written = write_fully(file.get(), bytes); !written) return written;
  if (::fsync(file.get()) != 0) return fail(system_error_text(errno));
  return file.close();
}

}  // namespace quillory::platform
