#include "platform/durable_files.h"

#include "platform/file_descriptor.h"
#include "platform/win32.h"

namespace quillory::platform {
namespace {

// FlushFileBuffers writes out a file's data and its own metadata, and needs a handle with write access;
// a folder opens only with backup semantics.
Status flush(const std::filesystem::path& path, bool folder) {
  const FileDescriptor handle(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, folder ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr));
  if (!handle) return fail(win32::last_error_text());
  if (::FlushFileBuffers(handle.get())) return {};
  const DWORD error = ::GetLastError();
  // Windows has no documented call that writes out a folder's entries alone. NTFS and ReFS flush a folder
  // handle like a file and keep names in their journal; file systems that cannot (FAT, exFAT, network
  // shares) refuse, and there the names are on the disk only when the system next writes its caches.
  if (folder && (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED)) return {};
  return fail(win32::error_text(error));
}

}  // namespace

Status sync_directory(const std::filesystem::path& dir) { return flush(dir, true); }

// Windows has nothing like Linux's one syncfs for a file system (a flush of the whole volume needs an
// administrator), so each file and folder is flushed on its own, the folders after what they hold.
Status sync_tree(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(root, ec);
  if (ec) return fail(win32::error_text(static_cast<DWORD>(ec.value())));
  std::vector<std::filesystem::path> folders;
  for (const std::filesystem::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(win32::error_text(static_cast<DWORD>(ec.value())));
    const bool folder = it->is_directory(ec);
    if (folder) {
      folders.push_back(it->path());
    } else if (auto flushed = flush(it->path(), false); !flushed) {
      return flushed;
    }
  }
  if (ec) return fail(win32::error_text(static_cast<DWORD>(ec.value())));
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    if (auto flushed = flush(*folder, true); !flushed) return flushed;
  }
  return flush(root, true);
}

}  // namespace quillory::platform
