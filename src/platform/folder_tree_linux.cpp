/*
 * Creates, lists and removes trees through std::filesystem, using its error_code overloads so that
 * file system failures come back as results and not as exceptions.
 */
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

Result<TreeListing> list_tree(const fs::path& root) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec);
  if (ec) return fail(system_error_text(ec));
  TreeListing listing;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(system_error_text(ec));
    // The entry's own type, links not followed.
    const fs::file_type type = it->symlink_status(ec).type();
    if (ec) return fail(system_error_text(ec));
    // Sockets, pipes and devices match neither test, so they are left out just as links are.
    if (type == fs::file_type::directory) listing.folders.push_back(it->path());
    if (type == fs::file_type::regular) listing.files.push_back(it->path());
  }
  // A failed increment turns the iterator into the end iterator, which stops the loop, so its
  // error is seen only here.
  if (ec) return fail(system_error_text(ec));
  return listing;
}

Status remove_tree(const fs::path& root) {
  std::error_code ec;
  fs::remove_all(root, ec);
  if (ec) return fail(system_error_text(ec));
  return {};
}

}  // namespace quillory::platform
