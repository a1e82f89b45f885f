/*
 * Yields a directory path in one of two ways: an absolute XDG_RUNTIME_DIR is returned unchecked,
 * while the fallback under the temporary directory is created if needed and must pass
 * check_private_directory first.
 */
#include "platform/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/system_error.h"

namespace quillory::platform {
namespace {

std::filesystem::path temporary_directory(const EnvLookup& env) {
  // A relative value is ignored, since it would name a different place for each working directory.
  if (auto tmp = env("TMPDIR"); tmp && !tmp->empty() && std::filesystem::path(*tmp).is_absolute()) return *tmp;
  return "/tmp";
}

Status check_private_directory(const std::filesystem::path& dir) {
  // lstat examines the name itself, so a symbolic link fails the directory test instead of being
  // followed.
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) {
    return fail(fmt::format("runtime dir {}: {}", dir.string(), system_error_text(errno)));
  }
  if (!S_ISDIR(info.st_mode)) return fail(fmt::format("runtime dir {}: not a directory", dir.string()));
  if (info.st_uid != ::geteuid()) {
    return fail(fmt::format("runtime dir {}: owned by another user", dir.string()));
  }
  return {};
}

}  // namespace

Result<std::filesystem::path> runtime_dir(std::string_view identifier, const EnvLookup& env) {
  if (auto xdg = env("XDG_RUNTIME_DIR"); xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute()) {
    return std::filesystem::path(*xdg);
  }
  const auto dir = temporary_directory(env) / fmt::format("{}-{}", identifier, ::geteuid());
  // EEXIST passes because an earlier start may have made the directory; the check below then
  // decides. With uid 1000, "app" gives /tmp/app-1000 when TMPDIR is unset.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail(fmt::format("create runtime dir {}: {}", dir.string(), system_error_text(errno)));
  }
  if (auto checked = check_private_directory(dir); !checked) return fail(checked.error());
  return dir;
}

}  // namespace quillory::platform
