#pragma once
// Small pieces every Windows seam needs: UTF-8 <-> UTF-16 at the system boundary, the system's text for an
// error code, and a move-only owner for kernel handles. Windows only.

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

namespace quillory::platform::win32 {

// Invalid UTF-8 becomes U+FFFD, as the system's own conversion does.
std::wstring to_wide(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);

// "The system cannot find the file specified. (os error 2)": the system's message and the number.
std::string error_text(DWORD code);
inline std::string last_error_text() { return error_text(::GetLastError()); }

class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace quillory::platform::win32
