#include "platform/move_path.h"

#include <cerrno>
#include <cstdio>

#include "base/system_error.h"

namespace quillory::platform {

// Linux lets a file that others hold open be renamed, so there is nothing to wait for.
Status move_path(const std::filesystem::path& from, const std::filesystem::path& to, std::chrono::milliseconds) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail(system_error_text(errno));
  return {};
}

}  // namespace quillory::platform
