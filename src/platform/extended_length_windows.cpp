#include "platform/extended_length.h"

#include <string>

#include "platform/win32.h"

namespace quillory::platform {
namespace {

// The system's own reading of the path: absolute, '/' turned into '\', "." and ".." resolved. The
// extended form takes every character literally, so it must get a path that needs none of that.
std::wstring full_path(const std::wstring& text) {
  const DWORD size = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
  if (size == 0) return text;
  std::wstring full(size, L'\0');
  const DWORD length = ::GetFullPathNameW(text.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return text;
  full.resize(length);
  return full;
}

}  // namespace

std::filesystem::path extended_length(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (text.starts_with(LR"(\\?\)") || text.starts_with(LR"(\\.\)")) return path;
  const std::wstring full = full_path(text);
  if (full.starts_with(LR"(\\?\)") || full.starts_with(LR"(\\.\)")) return full;
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  // Only a path from a drive's root has an extended form; anything else is left to the system as it is.
  if (full.size() < 3 || full[1] != L':' || full[2] != L'\\') return path;
  return LR"(\\?\)" + full;
}

}  // namespace quillory::platform
