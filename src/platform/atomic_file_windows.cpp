/*
 * Writes the content to a temporary file beside the target, then moves it onto the target. When
 * the write or the move fails, the temporary file is deleted and that step's error returned. No
 * directory flush follows the move here.
 */
#include "platform/atomic_file.h"

#include <string>

#include "platform/file_descriptor.h"
#include "platform/move_path.h"
#include "platform/win32.h"

namespace quillory::platform {

Status replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                               std::filesystem::perms permissions, const std::function<void()>& before_rename) {
  const std::wstring target = path.wstring();
  // For `a.json` this is `.a.json.partial`, the same name on each call for that target.
  const std::wstring temp = (path.parent_path() / (L"." + path.filename().wstring() + L".partial")).wstring();
  auto file = open_truncated(temp);
  if (!file) return fail(file.error());
  if (auto written = write_durably(std::move(*file), content, permissions); !written) {
    ::DeleteFileW(temp.c_str());
    return written;
  }
  if (before_rename) before_rename();
  if (auto moved = move_path(temp, target); !moved) {
    ::DeleteFileW(temp.c_str());
    return moved;
  }
  return {};
}

}  // namespace quillory::platform
