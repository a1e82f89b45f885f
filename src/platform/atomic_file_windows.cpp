#include "platform/atomic_file.h"

#include <algorithm>
#include <string>

#include "platform/win32.h"

namespace quillory::platform {

Status replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                               const std::function<void()>& before_rename) {
  const std::wstring target = path.wstring();
  const std::wstring temp = (path.parent_path() / (L"." + path.filename().wstring() + L".partial")).wstring();
  win32::Handle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                   nullptr));
  if (!file) return fail(win32::last_error_text());
  auto give_up = [&](DWORD error) {
    file.reset();
    ::DeleteFileW(temp.c_str());
    return fail(win32::error_text(error));
  };
  std::string_view rest = content;
  while (!rest.empty()) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 30));
    if (!::WriteFile(file.get(), rest.data(), chunk, &written, nullptr)) return give_up(::GetLastError());
    rest.remove_prefix(written);
  }
  if (!::FlushFileBuffers(file.get())) return give_up(::GetLastError());
  file.reset();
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
