#include "platform/file_descriptor.h"

#include "platform/win32.h"

namespace quillory::platform {

void FileDescriptor::reset(NativeFile fd) noexcept {
  if (fd_ != kNoFile) ::CloseHandle(fd_);
  fd_ = fd == INVALID_HANDLE_VALUE ? kNoFile : fd;
}

Status FileDescriptor::close() {
  if (!::CloseHandle(release())) return fail(win32::last_error_text());
  return {};
}

}  // namespace quillory::platform
