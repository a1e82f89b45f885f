#pragma once
// The per-user directory for sockets and locks that live only as long as the user's session.

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "platform/environment.h"

namespace quillory::platform {

// $XDG_RUNTIME_DIR when it names an absolute path. Without it, "{identifier}-{uid}" under the temporary
// directory, created with mode 0700; an existing one is used only when it is a real directory (not a link)
// owned by this user, since anyone may create names under the temporary directory.
Result<std::filesystem::path> runtime_dir(std::string_view identifier, const EnvLookup& env = process_environment());

}  // namespace quillory::platform
