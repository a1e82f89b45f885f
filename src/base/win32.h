#pragma once
// Small pieces all Windows code needs, the platform layer and the shell alike: UTF-8 <-> UTF-16 at the
// system boundary, the system's text for an error code. Windows only; kernel handles are owned by
// FileDescriptor (platform/file_descriptor.h).

#include <windows.h>

#include <string>
#include <string_view>

namespace quillory::win32 {

// Invalid UTF-8 becomes U+FFFD, as the system's own conversion does.
std::wstring to_wide(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string to_utf8(std::wstring_view text);

// "The system cannot find the file specified. (os error 2)": the system's message and the number.
std::string error_text(DWORD code);
inline std::string last_error_text() { return error_text(::GetLastError()); }

}  // namespace quillory::win32
