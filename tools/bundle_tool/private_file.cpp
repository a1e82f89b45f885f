/*
 * Creates a file that must not exist yet and writes a secret into it, with the owner-only mode
 * given both at creation and at the write. Every failure comes back as a message naming the file.
 */
#include "bundle_tool/private_file.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "platform/file_descriptor.h"
#include "platform/private_directories.h"

namespace quillory::bundle_tool {

Status write_new_private_file(const std::filesystem::path& file, std::string_view text) {
  // The umask can only take bits away, but be explicit: nobody else may read this file.
  constexpr auto owner_only = platform::kOwnerOnlyFile;
  auto created = platform::create_new_file(file, owner_only);
  if (!created) return fail(fmt::format("cannot create {}: {}", display_path(file), created.error()));
  // Creation has two ways to fail: an error, or success with an empty value, which means the file
  // was there already.
  if (!*created) return fail(fmt::format("{} already exists; a key file is never overwritten", display_path(file)));
  if (auto written = platform::write_durably(std::move(**created), text, owner_only); !written) {
    // Without this removal a retry would stop at the half-written file as "already exists". The
    // removal's own error is dropped so that the caller sees why the write failed.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return fail(fmt::format("cannot write {}: {}", display_path(file), written.error()));
  }
  return {};
}

}  // namespace quillory::bundle_tool
