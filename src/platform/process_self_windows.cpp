/*
 * Answers the questions about the running process through Win32 calls, handing text out as UTF-8
 * and the program's own file as a path. Where the length is not known beforehand, the code either
 * asks for it first or grows a buffer until the answer fits.
 */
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
  // The first call counts the terminating NUL, this one does not count it on success. A result of
  // `size` or more therefore means that the directory became a longer one between the two calls.
  const DWORD written = ::GetCurrentDirectoryW(size, buffer.data());
  if (written == 0 || written >= size) return std::nullopt;
  buffer.resize(written);
  return win32::to_utf8(buffer);
}

std::optional<std::filesystem::path> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD written = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (written == 0) return std::nullopt;
    // A full buffer may hold a cut-off path; the system says so only by filling it.
    if (written < buffer.size()) {
      buffer.resize(written);
      return std::filesystem::path(buffer);
    }
    // Doubling from MAX_PATH (260) gives 520, 1040 and so on to 33280, the first size past this
    // limit; a path that fills even that is given up.
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::string_view executable_suffix() { return ".exe"; }

char path_list_separator() { return ';'; }

std::string path_argument(const std::filesystem::path& path) { return win32::to_utf8(path.native()); }

pid_t current_process_id() { return static_cast<pid_t>(::GetCurrentProcessId()); }

// Nothing takes variables out of the environment before our code runs here.
EnvLookup startup_environment() { return process_environment(); }

}  // namespace quillory::platform
