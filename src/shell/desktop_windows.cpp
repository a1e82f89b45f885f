#include "shell/desktop.h"

#include <windows.h>
// After windows.h, which they need.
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
  const std::wstring address = win32::to_wide(uri);
  SHELLEXECUTEINFOW request{};
  request.cbSize = sizeof(request);
  // A failure is the caller's to report: the shell shows no error dialog of its own.
  request.fMask = SEE_MASK_FLAG_NO_UI;
  request.lpVerb = L"open";
  request.lpFile = address.c_str();
  request.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&request)) return fail(win32::last_error_text());
  return {};
}

void show_message_box(const std::string& title, const std::string& text) {
  ::MessageBoxW(nullptr, win32::to_wide(text).c_str(), win32::to_wide(title).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace quillory::shell
