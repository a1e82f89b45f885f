/*
 * Finds assets among a module's RCDATA resources by encoding each path into a resource name. Both
 * the existence test and the lookup take the same route, so they agree on what exists.
 */
#include "shell/assets.h"

#include <fmt/format.h>

namespace quillory::shell {
namespace {

std::wstring resource_name(std::string_view path) {
  std::wstring name = L"A";
  for (const char c : path) {
    // Resource names ignore case but paths do not; hex keeps "/A" (A2F41) and "/a" (A2F61) apart.
    // The unsigned cast keeps bytes above 0x7F at two digits.
    for (const char digit : fmt::format("{:02X}", static_cast<unsigned char>(c))) name += static_cast<wchar_t>(digit);
  }
  return name;
}

}  // namespace

bool AssetTable::contains(std::string_view path) const { return lookup(path).has_value(); }

std::optional<std::string_view> AssetTable::lookup(std::string_view path) const {
  // Folders are no assets.
  if (path.empty() || path.back() == '/') return std::nullopt;
  HRSRC found = ::FindResourceW(module_, resource_name(path).c_str(), RT_RCDATA);
  if (found == nullptr) return std::nullopt;
  HGLOBAL loaded = ::LoadResource(module_, found);
  const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (bytes == nullptr) return std::nullopt;
  return std::string_view(static_cast<const char*>(bytes), ::SizeofResource(module_, found));
}

}  // namespace quillory::shell
