/*
 * Flushes folders, files and whole file systems through fsync, fdatasync and syncfs, and reads the
 * amount of unwritten data from /proc/meminfo. Each failure returns the text of errno, taken
 * before the descriptor's destructor runs and could change it.
 */
#include "platform/durable_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/system_error.h"

namespace quillory::platform {

Status sync_directory(const std::filesystem::path& dir) {
  const FileDescriptor folder(::open(dir.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
  if (!folder) return fail(system_error_text(errno));
  if (::fsync(folder.get()) != 0) return fail(system_error_text(errno));
  return {};
}

std::optional<std::uint64_t> unwritten_bytes() {
  std::ifstream meminfo("/proc/meminfo");
  if (!meminfo) return std::nullopt;
  std::ostringstream text;
  // Copied as a stream to its end, since files in /proc report no useful size. Empty text ends as
  // nothing in unwritten_bytes_in.
  text << meminfo.rdbuf();
  return unwritten_bytes_in(text.str());
}

Status sync_file_system(const std::filesystem::path& inside) {
  const FileDescriptor folder(::open(inside.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
  if (!folder) return fail(system_error_text(errno));
  // syncfs takes any descriptor on the file system; O_DIRECTORY means `inside` must be a folder.
  if (::syncfs(folder.get()) != 0) return fail(system_error_text(errno));
  return {};
}

// fdatasync leaves out the times, which nothing here reads back.
Status flush_file(NativeFile file) {
  if (::fdatasync(file) != 0) return fail(system_error_text(errno));
  return {};
}

}  // namespace quillory::platform
