/*
 * Renames through MoveFileExW and repeats the call while another process seems to hold the file,
 * sleeping between attempts on the calling thread.
 */
#include "platform/move_path.h"

#include <algorithm>
#include <thread>

#include "platform/extended_length.h"
#include "platform/win32.h"

namespace quillory::platform {

Status move_path(const std::filesystem::path& from, const std::filesystem::path& to,
                 std::chrono::milliseconds patience) {
  const std::filesystem::path source = extended_length(from);
  const std::filesystem::path destination = extended_length(to);
  const auto deadline = std::chrono::steady_clock::now() + patience;
  std::chrono::milliseconds pause{20};
  for (;;) {
    // Write-through returns only once the rename is on the disk, so no separate flush of the folder.
    if (::MoveFileExW(source.c_str(), destination.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    const DWORD error = ::GetLastError();
    const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    const auto now = std::chrono::steady_clock::now();
    // Checked after the attempt, so even a patience of zero tries once, and the last sleep is
    // followed by a final try.
    if (!held || now >= deadline) return fail(win32::error_text(error));
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    // The pauses run 20, 40, 80, 160, 320 and then 500 ms, as 640 is capped.
    pause = std::min(pause * 2, std::chrono::milliseconds{500});
  }
}

}  // namespace quillory::platform
