/*
 * Turns a suggested name into a plain file name, then numbers it until a path in the folder is
 * free. DownloadFolder joins these steps and remembers the paths it handed out, so each reserve
 * needs a release once the download is over.
 */
#include "shell/download_names.h"

#include <system_error>

#include <fmt/format.h>

namespace quillory::shell {
namespace {

constexpr int kMostNumbers = 9999;

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  const auto separator = suggested.find_last_of("/\\");
  if (separator != std::string_view::npos) suggested.remove_prefix(separator + 1);
  std::string name;
  for (const char c : suggested) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 names whole.
    name += (byte < 0x20 || byte == 0x7F) ? '_' : c;
  }
  // Finding one character that is neither space nor dot means the trimming below cannot empty the
  // name. "a/ .profile " becomes "profile".
  const auto first = name.find_first_not_of(" .");
  if (first == std::string::npos) return std::string(kFallbackDownloadName);
  name.erase(0, first);
  while (name.back() == ' ') name.pop_back();
  return name;
}

std::string numbered_name(std::string_view name, int n) {
  if (n == 0) return std::string(name);
  // "a.tar.gz" with n = 1 gives "a.tar (1).gz"; ".bashrc" has its only dot in front and gives
  // ".bashrc (1)".
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return fmt::format("{} ({})", name, n);
  return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

Result<std::filesystem::path> free_download_path(const std::filesystem::path& folder, std::string_view name,
                                                 const std::function<bool(const std::filesystem::path&)>& taken) {
  for (int n = 0; n <= kMostNumbers; ++n) {
    auto candidate = folder / numbered_name(name, n);
    if (!taken(candidate)) return candidate;
  }
  return fail(fmt::format("no free name for {} in {}", name, folder.string()));
}

Result<std::filesystem::path> DownloadFolder::reserve(std::string_view suggested) {
  const std::string name = safe_download_name(suggested);
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) return fail(fmt::format("{}: {}", folder_.string(), error.message()));
  auto path = free_download_path(folder_, name, [this](const std::filesystem::path& candidate) {
    // A candidate whose status cannot be read has a type other than not_found, so it counts as
    // taken.
    std::error_code ignored;
    return reserved_.contains(candidate) ||
           std::filesystem::symlink_status(candidate, ignored).type() != std::filesystem::file_type::not_found;
  });
  if (path) reserved_.insert(*path);
  return path;
}

// From here on only a file on disk keeps the name taken.
void DownloadFolder::release(const std::filesystem::path& path) { reserved_.erase(path); }

}  // namespace quillory::shell
