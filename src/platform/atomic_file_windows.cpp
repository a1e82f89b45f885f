#include "platform/atomic_file.h"

#include <string>

#include "platform/file_descriptor.h"
#include "platform/win32.h"

namespace quillory::platform {

Status replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                               const std::function<void()>& before_rename) {
  const std::wstring target = path.wstring();
  const std::wstring temp = (path.parent_path() / (L"." + path.filename().wstring() + L".partial")).wstring();
  auto file = open_truncated(temp);
  if (!file) return fail(file.error());
  if (auto written = write_durably(std::move(*file), content, std::filesystem::perms(0644)); !written) {
    ::DeleteFileW(temp.c_str());
    return written;
  }
  if (before_rename) before_rename();
  // Write-through returns only once the rename is on the disk, so no separate flush of the folder.
  if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temp.c_str());
    return fail(win32::error_text(error));
  }
  return {};
}

}  // namespace quillory::platform
