/*
 * Looks variables up through the wide-character API, converting names from UTF-8 and values back
 * to it. A lookup makes two calls, one for the size and one for the value.
 */
#include "platform/environment.h"

#include "platform/win32.h"

namespace quillory {

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const std::wstring wide_name = platform::win32::to_wide(name);
    const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    // Only ERROR_ENVVAR_NOT_FOUND means the variable is unset; otherwise a size of 0 is taken as
    // an empty value.
    if (size == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    std::wstring value(size, L'\0');
    const DWORD written = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
    // The first call counts the terminating NUL, the second does not: for `abc` size is 4 and
    // written is 3, so this drops the NUL.
    value.resize(written);
    return platform::win32::to_utf8(value);
  };
}

bool same_environment_name(std::string_view a, std::string_view b) {
  const std::wstring wide_a = platform::win32::to_wide(a);
  const std::wstring wide_b = platform::win32::to_wide(b);
  // The system's own ordinal comparison without case, as it compares variable names.
  return ::CompareStringOrdinal(wide_a.data(), static_cast<int>(wide_a.size()), wide_b.data(),
                                static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace quillory
