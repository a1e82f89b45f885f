#include "platform/file_descriptor.h"

#include <algorithm>
#include <string>

#include "platform/extended_length.h"
#include "platform/win32.h"

namespace quillory::platform {
namespace {

// Others may read, write, rename and delete a file while we hold it open, as on Linux: a second instance
// rotates the application log by renaming it under the first one's feet, and readers tail the engine's log.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// No security attributes: the handle is not inheritable, so a child gets only the handles it is given.
// The permissions have no Windows counterpart; a new file takes the access rules of its folder.
Result<FileDescriptor> open_file(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  FileDescriptor file(::CreateFileW(extended_length(path).c_str(), access, kShareAll, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail(win32::last_error_text());
  return file;
}

// Volume and file index: what names one file, whatever path reaches it.
struct FileIdentity {
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identity(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

}  // namespace

void FileDescriptor::reset(NativeFile fd) noexcept {
  if (fd_ != kNoFile) ::CloseHandle(fd_);
  fd_ = fd == INVALID_HANDLE_VALUE ? kNoFile : fd;
}

Status FileDescriptor::close() {
  if (!::CloseHandle(release())) return fail(win32::last_error_text());
  return {};
}

Result<FileDescriptor> duplicate(NativeFile fd, int) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), fd, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return fail(win32::last_error_text());
  }
  return FileDescriptor(copy);
}

// Append-only access: every write lands at the end, also when another instance appends to the same file.
// Reading the attributes is what file_size and path_names_open_file need.
Result<FileDescriptor> open_for_append(const std::filesystem::path& path, std::filesystem::perms) {
  return open_file(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_ALWAYS);
}

Result<FileDescriptor> open_truncated(const std::filesystem::path& path, std::filesystem::perms) {
  return open_file(path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, CREATE_ALWAYS);
}

Result<FileDescriptor> open_for_flush(const std::filesystem::path& path) {
  return open_file(path, GENERIC_WRITE, OPEN_EXISTING);
}

Result<std::optional<FileDescriptor>> create_new_file(const std::filesystem::path& path, std::filesystem::perms) {
  FileDescriptor file(::CreateFileW(extended_length(path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, kShareAll,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return std::optional<FileDescriptor>();
    return fail(win32::error_text(error));
  }
  return std::optional<FileDescriptor>(std::move(file));
}

Result<std::uint64_t> file_size(const FileDescriptor& file) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return fail(win32::last_error_text());
  return static_cast<std::uint64_t>(size.QuadPart);
}

Status write_fully(NativeFile fd, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(fd, bytes.data(), chunk, &written, nullptr)) return fail(win32::last_error_text());
    bytes.remove_prefix(written);
  }
  return {};
}

bool path_names_open_file(const std::filesystem::path& path, NativeFile fd) {
  // A deleted file that is still open keeps its name until the last handle closes.
  FILE_STANDARD_INFO standard{};
  if (!::GetFileInformationByHandleEx(fd, FileStandardInfo, &standard, sizeof standard) || standard.DeletePending) {
    return false;
  }
  const auto open_file = identity(fd);
  if (!open_file) return false;
  // Opened for no access at all, which no other opener's sharing can refuse.
  const FileDescriptor named(
      ::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!named) return false;
  return identity(named.get()) == open_file;
}

// The permissions have no Windows counterpart (see open_file).
Status write_durably(FileDescriptor file, std::string_view bytes, std::filesystem::perms) {
  if (auto written = write_fully(file.get(), bytes); !written) return written;
  if (!::FlushFileBuffers(file.get())) return fail(win32::last_error_text());
  return file.close();
}

}  // namespace quillory::platform
