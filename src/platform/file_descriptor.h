#pragma once
// Open files and sockets as descriptors (handles on Windows): the one type that owns them, and the file
// operations that the launcher's writers share. Every descriptor opened here is close-on-exec, so no child
// process inherits more than the streams it is given.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace quillory::platform {

// An open file as the system names it: a descriptor on Linux, a HANDLE on Windows.
#ifdef _WIN32
using NativeFile = void*;
inline constexpr NativeFile kNoFile = nullptr;
#else
using NativeFile = int;
inline constexpr NativeFile kNoFile = -1;
#endif

// Owns one descriptor (or handle) and closes it when it goes. Move-only; kNoFile holds nothing.
class FileDescriptor {
 public:
  FileDescriptor() noexcept = default;
#ifdef _WIN32
  // Windows names "no handle" in two ways; both hold nothing here.
  explicit FileDescriptor(NativeFile fd) noexcept : fd_(fd == reinterpret_cast<NativeFile>(-1) ? kNoFile : fd) {}
#else
  explicit FileDescriptor(NativeFile fd) noexcept : fd_(fd) {}
#endif
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  NativeFile get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ != kNoFile; }

  // Gives the descriptor up without closing it.
  NativeFile release() noexcept { return std::exchange(fd_, kNoFile); }

  // Closes the held descriptor, if any, and holds `fd` instead. A failed close goes unnoticed.
  void reset(NativeFile fd = kNoFile) noexcept;

  // Closes now, for writers that must know: a delayed write error can surface only here. The error is the
  // system's text.
  Status close();

 private:
  NativeFile fd_ = kNoFile;
};

// Another descriptor for the same open file, sharing its position, numbered `lowest` or above (a number
// Windows handles do not have). The error is the system's text.
Result<FileDescriptor> duplicate(NativeFile fd, int lowest = 0);

// Opens a file for writing, creating it with the permissions when it is missing: appending to what it
// holds, or emptied first. Windows gives new files the folder's access rules instead of the permissions,
// and lets others read, write, rename and delete the file while it is open, as Linux does: a second
// instance may rotate a log that the first still writes. The error is the system's text.
Result<FileDescriptor> open_for_append(const std::filesystem::path& path,
                                       std::filesystem::perms permissions = std::filesystem::perms(0644));
Result<FileDescriptor> open_truncated(const std::filesystem::path& path,
                                      std::filesystem::perms permissions = std::filesystem::perms(0644));

// Opens a file that exists only to flush what was written to it (on Windows only a handle that may write
// can flush). The error is the system's text.
Result<FileDescriptor> open_for_flush(const std::filesystem::path& path);

// Creates a file that did not exist; nothing when the name is taken already, which is never overwritten.
Result<std::optional<FileDescriptor>> create_new_file(const std::filesystem::path& path,
                                                      std::filesystem::perms permissions);

// The size of the open file. The error is the system's text.
Result<std::uint64_t> file_size(const FileDescriptor& file);

// Writes every byte to the descriptor, going on after short and interrupted writes. The error is the
// system's text.
Status write_fully(NativeFile fd, std::string_view bytes);

// True while the path names the file open on the descriptor; false once that file was deleted or another
// file took its name, and when either cannot be looked at.
bool path_names_open_file(const std::filesystem::path& path, NativeFile fd);

// Gives the file the permissions, writes every byte, flushes them to the disk and closes it: a file that
// must survive a crash whole. The error is the system's text; the file stays where it is either way.
Status write_durably(FileDescriptor file, std::string_view bytes, std::filesystem::perms permissions);

}  // namespace quillory::platform
