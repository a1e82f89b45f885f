/*
 * Creates a folder path one component at a time, then narrows the rights of the last folder.
 */
#include "platform/private_directories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/system_error.h"

namespace quillory::platform {

Status create_private_directories(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  // For /a/b this tries /, /a and /a/b in turn.
  for (const auto& component : dir) {
    partial /= component;
    // mkdir's mode passes through the umask, which can only take rights away.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return fail(system_error_text(errno));
  }
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0) return fail(system_error_text(errno));
  // mkdir also reports EEXIST for a plain file of that name.
  if (!S_ISDIR(info.st_mode)) return fail(system_error_text(ENOTDIR));
  // A mode of 0755 becomes 0700; another user's folder keeps its mode.
  if (info.st_uid == ::geteuid() && (info.st_mode & 077) != 0 && ::chmod(dir.c_str(), info.st_mode & 0700) != 0) {
    return fail(system_error_text(errno));
  }
  return {};
}

}  // namespace quillory::platform
