#include "platform/durable_files.h"

#include "platform/extended_length.h"
#include "platform/win32.h"

namespace quillory::platform {

// Windows does not say how much other programs have left unwritten, so each file is flushed on its own.
std::optional<std::uint64_t> unwritten_bytes() { return std::nullopt; }

Status sync_file_system(const std::filesystem::path&) {
  return fail("flushing a whole file system is not available on Windows");
}

// FlushFileBuffers writes out a file's data and its own metadata, and needs a handle with write access;
// a folder opens only with backup semantics.
Status sync_directory(const std::filesystem::path& dir) {
  const FileDescriptor handle(::CreateFileW(extended_length(dir).c_str(), GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) return fail(win32::last_error_text());
  if (::FlushFileBuffers(handle.get())) return {};
  const DWORD error = ::GetLastError();
  // Windows has no documented call that writes out a folder's entries alone. NTFS and ReFS flush a folder
  // handle like a file and keep names in their journal; file systems that cannot (FAT, exFAT, network
  // shares) refuse, and there the names are on the disk only when the system next writes its caches.
  if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED) return {};
  return fail(win32::error_text(error));
}

Status flush_file(NativeFile file) {
  if (!::FlushFileBuffers(file)) return fail(win32::last_error_text());
  return {};
}

}  // namespace quillory::platform
