#include "platform/folder_tree.h"

#include <system_error>

#include "base/system_error.h"

namespace quillory::platform {

namespace fs = std::filesystem;

Status create_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(system_error_text(ec));
  return {};
}

Result<std::vector<fs::path>> folders_below(const fs::path& root) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec);
  if (ec) return fail(system_error_text(ec));
  std::vector<fs::path> folders;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(system_error_text(ec));
    if (it->is_directory(ec) && !it->is_symlink(ec)) folders.push_back(it->path());
  }
  if (ec) return fail(system_error_text(ec));
  return folders;
}

Status remove_tree(const fs::path& root) {
  std::error_code ec;
  fs::remove_all(root, ec);
  if (ec) return fail(system_error_text(ec));
  return {};
}

}  // namespace quillory::platform
