#include "platform/environment.h"

#include "platform/win32.h"

namespace quillory::platform {

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const std::wstring wide_name = win32::to_wide(name);
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (size == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    std::wstring value(size, L'\0');
    const DWORD written = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    value.resize(written);
    return win32::to_utf8(value);
  };
}

}  // namespace quillory::platform
