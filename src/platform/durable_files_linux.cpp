#include "platform/durable_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/system_error.h"

namespace quillory::platform {
namespace {

namespace fs = std::filesystem;

// Opened read-only: fsync flushes what any descriptor of the file wrote.
Status sync_path(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | flags);
  if (fd < 0) return fail(system_error_text(errno));
  const int synced = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (synced != 0) return fail(system_error_text(error));
  return {};
}

}  // namespace

Status sync_directory(const fs::path& dir) { return sync_path(dir, O_DIRECTORY); }

Status sync_tree(const fs::path& root) {
  std::vector<fs::path> folders{root};
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_symlink(type_ec)) continue;
    if (it->is_directory(type_ec)) {
      folders.push_back(it->path());
    } else if (auto synced = sync_path(it->path(), 0); !synced) {
      return synced;
    }
  }
  if (ec) return fail(system_error_text(ec));
  // A folder's entries after its contents: a name is durable only once what it names is.
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    if (auto synced = sync_directory(*folder); !synced) return synced;
  }
  return {};
}

}  // namespace quillory::platform
