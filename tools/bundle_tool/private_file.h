#pragma once
// Files that hold secrets: the maker's signing key, the development server's TLS key.

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace quillory::bundle_tool {

// Writes the text to a new file readable by its owner only (mode 0600) and flushes it to disk. An
// existing file is never overwritten. Errors: "{file} already exists; …", "cannot create {file}: …",
// "cannot write {file}: …"; a failed write leaves no file behind.
Status write_new_private_file(const std::filesystem::path& file, std::string_view text);

}  // namespace quillory::bundle_tool
