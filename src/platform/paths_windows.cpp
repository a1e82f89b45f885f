#include "platform/paths.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

namespace quillory::paths {
namespace {

std::optional<std::filesystem::path> known_folder(const KNOWNFOLDERID& id) {
  wchar_t* path = nullptr;
  const HRESULT rc = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(rc) && path != nullptr && path[0] != L'\0') folder = std::filesystem::path(path);
  // The system allocates the text even when it fails.
  ::CoTaskMemFree(path);
  return folder;
}

}  // namespace

// The environment plays no part here: Windows users and administrators move these folders through the
// known-folder settings, which the system resolves.
std::optional<std::filesystem::path> user_data_home(const EnvLookup&) { return known_folder(FOLDERID_RoamingAppData); }

std::optional<std::filesystem::path> user_state_home(const EnvLookup&) { return known_folder(FOLDERID_LocalAppData); }

std::optional<std::filesystem::path> machine_data_home(const EnvLookup&) { return known_folder(FOLDERID_LocalAppData); }

}  // namespace quillory::paths
