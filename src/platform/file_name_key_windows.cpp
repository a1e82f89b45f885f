#include "platform/file_name_key.h"

#include "platform/win32.h"

namespace quillory::platform {

std::string file_name_key(std::string_view name) {
  const std::wstring wide = win32::to_wide(name);
  if (wide.empty()) return {};
  // Upper-casing in the invariant locale maps each character on its own, as the file system's table does.
  const int size = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()),
                                   nullptr, 0, nullptr, nullptr, 0);
  if (size <= 0) return std::string(name);
  std::wstring upper(static_cast<std::size_t>(size), L'\0');
  ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), static_cast<int>(wide.size()), upper.data(),
                  size, nullptr, nullptr, 0);
  return win32::to_utf8(upper);
}

}  // namespace quillory::platform
