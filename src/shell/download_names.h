#pragma once
// The names under which files that pages offer are saved. The suggested name comes from the page or its
// server, so it is made into one plain file name before it touches the file system. Shared by the shells
// of every platform.

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quillory::shell {

// The name used when a suggestion leaves nothing usable.
inline constexpr std::string_view kFallbackDownloadName = "download";

// Only the last path component of the suggestion (either separator), with control characters replaced by
// "_", surrounding spaces and leading dots removed (no hidden files, no "." or ".."); never empty.
std::string safe_download_name(std::string_view suggested);

// "report.pdf" with n = 2 is "report (2).pdf"; the number goes before the last extension, or at the end of
// a name without one. n = 0 is the name itself.
std::string numbered_name(std::string_view name, int n);

// The first of name, "name (1)", "name (2)", … in the folder that `taken` does not claim; an error when
// every number up to a large limit is taken.
Result<std::filesystem::path> free_download_path(const std::filesystem::path& folder, std::string_view name,
                                                 const std::function<bool(const std::filesystem::path&)>& taken);

// The folder downloads are saved to, with the paths of those under way. A path handed out counts as
// taken until it is released, even before its file exists, so two downloads of one name never get the
// same path. User-interface thread only.
class DownloadFolder {
 public:
  explicit DownloadFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // Creates the folder when it is missing and picks a free path for the suggested name. Whatever is in
  // the folder under a name, even a link to nowhere, keeps that name taken.
  Result<std::filesystem::path> reserve(std::string_view suggested);
  // The download is over (saved or not); its path is no longer held.
  void release(const std::filesystem::path& path);

 private:
  std::filesystem::path folder_;
  std::set<std::filesystem::path> reserved_;
};

}  // namespace quillory::shell
