#include "platform/private_directories.h"

#include <system_error>

#include "base/system_error.h"

namespace quillory::platform {

// The per-user folders these live in grant the user alone; new folders inherit their rules.
Status create_private_directories(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail(system_error_text(ec));
  return {};
}

}  // namespace quillory::platform
