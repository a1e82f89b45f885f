/*
 * Packs a bundle folder into a ZIP archive. pack_bundle checks the folder and the place of the
 * output before it opens the archive, then adds what collect_entries found. Adding a file only
 * registers its source with libzip; the contents are read in zip_close, so the files must stay in
 * place until then. Once the archive is open, failures go through give_up, which discards it.
 */
#include "bundle_tool/pack.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "base/system_error.h"
#include "base/utf8.h"
#include "bundle_manager/bundle_store.h"
#include "platform/paths.h"

namespace quillory::bundle_tool {

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string name;  // '/'-separated, relative to the folder; directories end in '/'
  fs::path source;
  bool directory = false;
};

// Compares whole path components, so "/a/b/c.zip" lies within "/a/b" but "/a/bc.zip" does not;
// equal paths count as within. Both paths must be resolved first, as ".." and links are not
// followed here.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto [outer_end, inner_it] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return outer_end == outer.end();
}

Result<std::vector<Entry>> collect_entries(const fs::path& folder) {
  std::vector<Entry> entries;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, ec);
  if (ec) return fail(fmt::format("cannot list {}: {}", display_path(folder), system_error_text(ec)));
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(fmt::format("cannot list {}: {}", display_path(folder), system_error_text(ec)));
    const fs::path& path = it->path();
    const std::string relative = path.lexically_relative(folder).generic_string();
    if (make_valid_utf8(relative) != relative) {
      return fail(fmt::format("{}: the file name is not valid UTF-8", display_path(path)));
    }
    // symlink_status looks at the link itself; status would follow it, and the test below would
    // never find one.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return fail(fmt::format("{}: {}", display_path(path), system_error_text(ec)));
    if (fs::is_symlink(status)) {
      return fail(
          fmt::format("{} is a symbolic link; a bundle holds only folders and regular files", display_path(path)));
    }
    if (fs::is_directory(status)) {
      entries.push_back({relative + "/", path, true});
    } else if (fs::is_regular_file(status)) {
      entries.push_back({relative, path, false});
    } else {
      return fail(
          fmt::format("{} is not a regular file; a bundle holds only folders and regular files", display_path(path)));
    }
  }
  // Sorting makes the order of entries independent of how the file system lists them. A folder
  // comes before its contents, as "lib/" is a prefix of "lib/a.js".
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

}  // namespace

Status pack_bundle(const fs::path& folder, const fs::path& output) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return fail(fmt::format("{} is not a folder", display_path(folder)));
  if (!bundle_manager::has_server_script(folder)) {
    return fail(fmt::format("{} has no {} at its root; the launcher refuses such a bundle", display_path(folder),
                            paths::kServerScript));
  }
  const fs::path real_folder = fs::weakly_canonical(folder, ec);
  // weakly_canonical accepts a path whose last parts do not exist yet, as is usual for an output
  // file.
  const fs::path real_output = fs::weakly_canonical(fs::absolute(output, ec), ec);
  if (!ec && lies_within(real_output, real_folder)) {
    return fail(fmt::format("the archive {} would lie inside the bundle folder {}", display_path(output),
                            display_path(folder)));
  }

  auto entries = collect_entries(folder);
  if (!entries) return fail(entries.error());

  int error_code = 0;
  zip_t* archive = zip_open(output.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error_code);
  if (archive == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, error_code);
    std::string text = fmt::format("cannot create {}: {}", display_path(output), zip_error_strerror(&error));
    zip_error_fini(&error);
    return fail(text);
  }
  // Callers build the message before this runs, which matters because zip_strerror's text belongs
  // to the archive that is discarded here.
  auto give_up = [archive](std::string text) {
    zip_discard(archive);
    return fail(std::move(text));
  };
  for (const Entry& entry : *entries) {
    if (entry.directory) {
      if (zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
        return give_up(fmt::format("{}: {}", entry.name, zip_strerror(archive)));
      }
      continue;
    }
    zip_source_t* source = zip_source_file(archive, entry.source.c_str(), 0, -1 /* to the end */);
    if (source == nullptr) return give_up(fmt::format("{}: {}", display_path(entry.source), zip_strerror(archive)));
    if (zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      // The archive owns the source only after a successful add.
      zip_source_free(source);
      return give_up(fmt::format("{}: {}", entry.name, zip_strerror(archive)));
    }
  }
  // The files are read and compressed here; libzip writes a temporary file and renames it into place.
  if (zip_close(archive) < 0) {
    // A failed zip_close leaves the archive open, so it still has to be discarded.
    return give_up(fmt::format("cannot write {}: {}", display_path(output), zip_strerror(archive)));
  }
  return {};
}

}  // namespace quillory::bundle_tool
