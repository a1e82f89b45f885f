/*
 * Writes to raw descriptors and checks them with plain POSIX calls, keeping no state between
 * calls.
 */
#include "platform/fd_io.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quillory::platform {

int write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

bool path_names_open_file(const std::filesystem::path& path, int fd) {
  struct stat open_file {};
  struct stat named {};
  // A link count of zero means no name leads to the file any more, even if a new file has taken
  // the old one.
  if (::fstat(fd, &open_file) != 0 || open_file.st_nlink == 0) return false;
  if (::stat(path.c_str(), &named) != 0) return false;
  return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

}  // namespace quillory::platform
