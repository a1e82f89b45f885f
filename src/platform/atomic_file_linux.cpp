/*
 * Writes a uniquely named temporary file beside the target and renames it over the target. A
 * failure up to and including the rename removes the temporary file and leaves the target as it
 * was. An error from the final directory flush is different: the new content is already in place
 * by then.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/system_error.h"
#include "platform/durable_files.h"
#include "platform/file_descriptor.h"

namespace quillory::platform {

Status replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                               std::filesystem::perms permissions, const std::function<void()>& before_rename) {
  // Appended piece by piece: g++ 12 at -O3 warns (-Wrestrict) about "." + std::string, wrongly.
  std::string name = ".";
  name += path.filename().string();
  name += ".XXXXXX";
  // Same folder as the target, because rename cannot cross file systems. mkostemp replaces the six
  // X in this buffer, so `temp` holds the real name afterwards.
  std::string temp = (path.parent_path() / name).string();
  FileDescriptor file(::mkostemp(temp.data(), O_CLOEXEC));
  if (!file) return fail(system_error_text(errno));
  if (auto written = write_durably(std::move(file), content, permissions); !written) {
    ::unlink(temp.c_str());
    return written;
  }
  if (before_rename) before_rename();
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // Saved first, since unlink may overwrite errno.
    const int error = errno;
    ::unlink(temp.c_str());
    return fail(system_error_text(error));
  }
  // A bare file name has an empty parent path, which cannot be opened; "." stands for it.
  return sync_directory(path.parent_path().empty() ? "." : path.parent_path());
}

}  // namespace quillory::platform
