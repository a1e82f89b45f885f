#include "platform/process_self.h"

#include "platform/win32.h"

#include <shellapi.h>

namespace quillory::platform {

std::vector<std::string> command_line() {
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> result;
  if (args == nullptr) return result;
  for (int i = 0; i < count; ++i) result.push_back(win32::to_utf8(args[i]));
  ::LocalFree(args);
  return result;
}

std::optional<std::string> working_directory() {
  const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return std::nullopt;
  std::wstring buffer(size, L'\0');
  const DWORD written = ::GetCurrentDirectoryW(size, buffer.data());
  if (written == 0 || written >= size) return std::nullopt;
  buffer.resize(written);
  return win32::to_utf8(buffer);
}

}  // namespace quillory::platform
