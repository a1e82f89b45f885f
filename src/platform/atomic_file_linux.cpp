#include "platform/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/system_error.h"
#include "platform/durable_files.h"
#include "platform/fd_io.h"

namespace quillory::platform {

Status replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                               const std::function<void()>& before_rename) {
  // Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict) about "." + std::string, wrongly.
  std::string name = ".";
  name += path.filename().string();
  name += ".XXXXXX";
  std::string temp = (path.parent_path() / name).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(system_error_text(errno));

  auto give_up = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return fail(system_error_text(error));
  };
  if (::fchmod(fd, 0644) != 0) return give_up(errno);
  if (const int error = write_fully(fd, content); error != 0) return give_up(error);
  if (::fsync(fd) != 0) return give_up(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(system_error_text(error));
  }
  if (before_rename) before_rename();
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(system_error_text(error));
  }
  return sync_directory(path.parent_path().empty() ? "." : path.parent_path());
}

}  // namespace quillory::platform
