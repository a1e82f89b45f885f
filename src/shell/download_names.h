#pragma once
// The names under which files that pages offer are saved. The suggested name comes from the page or its
// server, so it is made into one plain file name before it touches the file system. Pure.

#include <filesystem>
#include <functional>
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

}  // namespace quillory::shell
