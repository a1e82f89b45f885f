#include "shell/desktop.h"

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include "base/win32.h"

namespace quillory::shell {

std::filesystem::path user_downloads_dir() {
  PWSTR folder = nullptr;
  std::filesystem::path downloads;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DEFAULT, nullptr, &folder))) downloads = folder;
  ::CoTaskMemFree(folder);
  return downloads;
}

Status open_in_default_handler(const std::string& uri) {
  // Values up to 32 are errors (the function's old contract); the thread's last error says which.
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", win32::to_wide(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) return fail(win32::last_error_text());
  return {};
}

void show_message_box(const std::string& title, const std::string& text) {
  ::MessageBoxW(nullptr, win32::to_wide(text).c_str(), win32::to_wide(title).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace quillory::shell
