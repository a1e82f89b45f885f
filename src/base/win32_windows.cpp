/*
 * Converts text between UTF-8 and UTF-16 and words Windows error codes. Both conversions call the
 * system twice, first to measure and then to fill a string of that size. error_text passes the
 * system's wide message through to_utf8.
 */
#include "base/win32.h"

#include <fmt/format.h>

namespace quillory::win32 {

std::wstring to_wide(std::string_view text) {
  // The system call treats a length of zero as an error, so empty text is answered beforehand.
  if (text.empty()) return {};
  // With an explicit length no terminating NUL is counted, so the size is that of the text alone.
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr, nullptr);
  return narrow;
}

std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer and stores its address through the cast pointer. Inserts are
  // ignored because no arguments are supplied for placeholders such as %1.
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // If no message is found, the length is 0 and the result is empty, which leads to the "unknown
  // error" text.
  std::wstring message(buffer != nullptr ? buffer : L"", length);
  if (buffer != nullptr) ::LocalFree(buffer);
  // System messages usually end in a line break, which would separate the text from the number
  // added after it.
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
    message.pop_back();
  }
  if (message.empty()) return fmt::format("unknown error (os error {})", code);
  return fmt::format("{} (os error {})", to_utf8(message), code);
}

}  // namespace quillory::win32
