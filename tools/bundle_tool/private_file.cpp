#include "bundle_tool/private_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/system_error.h"
#include "base/utf8.h"
#include "platform/file_descriptor.h"

namespace quillory::bundle_tool {

Status write_new_private_file(const std::filesystem::path& file, std::string_view text) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    if (error == EEXIST)
      return fail(fmt::format("{} already exists; a key file is never overwritten", display_path(file)));
    return fail(fmt::format("cannot create {}: {}", display_path(file), system_error_text(error)));
  }
  auto give_up = [&](int error) {
    ::close(fd);
    ::unlink(file.c_str());
    return fail(fmt::format("cannot write {}: {}", display_path(file), system_error_text(error)));
  };
  // The umask can only take bits away, but be explicit: nobody else may read this file.
  if (::fchmod(fd, 0600) != 0) return give_up(errno);
  if (const int error = platform::write_fully(fd, text); error != 0) return give_up(error);
  if (::fsync(fd) != 0) return give_up(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(file.c_str());
    return fail(fmt::format("cannot write {}: {}", display_path(file), system_error_text(error)));
  }
  return {};
}

}  // namespace quillory::bundle_tool
