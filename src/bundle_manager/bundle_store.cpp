/*
 * Records which installed bundle is active and clears out the others. The pointer file holds a
 * version and a path; one pair of functions turns it to and from text, and read_active and
 * write_active carry that text from and to the disk. Reading answers nothing for a pointer that
 * cannot be used, whereas writing returns the reason for a failure. Pruning relies on the bundle
 * its caller passes in and does not read the pointer again.
 */
#include "bundle_manager/bundle_store.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "base/json_reader.h"
#include "base/logging.h"
#include "base/system_error.h"
#include "base/utf8.h"
#include "platform/atomic_file.h"
#include "platform/folder_tree.h"
#include "platform/paths.h"
#include "platform/private_directories.h"

namespace quillory::bundle_manager {

namespace fs = std::filesystem;

namespace {

// "…/v1.1.0/" and "…/v1.1.0/." name the same directory as "…/v1.1.0", and a pointer written by hand may
// well take that form; filename() would give "" or "." for them.
fs::path last_real_component(const fs::path& path) {
  // The path "/b/v1.1.0/" splits into "/", "b", "v1.1.0" and "", so the last component kept is
  // "v1.1.0".
  fs::path last;
  for (const fs::path& component : path) {
    if (!component.empty() && component != ".") last = component;
  }
  return last;
}

}  // namespace

// Only builds the name; write_active creates the folder when it is missing.
Result<fs::path> active_json_path() {
  auto data = paths::app_data_dir();
  if (!data) return data;
  return *data / "active.json";
}

Result<fs::path> bundles_dir() {
  auto data = paths::app_data_dir();
  if (!data) return data;
  fs::path dir = *data / "bundles";
  if (auto created = platform::create_private_directories(dir); !created) {
    return fail("create bundles dir: " + created.error());
  }
  return dir;
}

bool has_server_script(const fs::path& bundle_dir) {
  std::error_code ec;
  // With the error code, a missing directory or a denied lookup gives false instead of an
  // exception.
  return fs::is_regular_file(bundle_dir / paths::kServerScript, ec);
}

std::optional<ActiveBundle> parse_active_pointer(std::string_view text) {
  auto document = parse_json_strict(text);
  if (!document || !document->is_object()) return std::nullopt;
  const auto version = document->find("version");
  const auto path = document->find("path");
  // The end() tests come before the type tests, because an iterator at the end must not be
  // dereferenced.
  if (version == document->end() || path == document->end() || !version->is_string() || !path->is_string()) {
    return std::nullopt;
  }
  return ActiveBundle{version->get<std::string>(), path_from_utf8(path->get<std::string>())};
}

std::string render_active_pointer(std::string_view version, const fs::path& bundle_dir) {
  // The ordered type keeps insertion order, so version is written before path.
  nlohmann::ordered_json pointer;
  // dump() throws on invalid UTF-8, so both values are made valid before they go in.
  pointer["version"] = make_valid_utf8(version);
  pointer["path"] = display_path(bundle_dir);
  return pointer.dump(2) + "\n";
}

std::optional<ActiveBundle> read_active() {
  auto file = active_json_path();
  if (!file) return std::nullopt;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  // An empty file leaves the text empty, and the parse below then turns it down.
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;

  auto active = parse_active_pointer(text.str());
  if (!active) return std::nullopt;
  // A well-formed pointer can outlast its bundle, for example when the directory was deleted by
  // hand, so the script is looked for on every read.
  if (!has_server_script(active->path)) {
    logs::bundle_manager().warn("cached bundle has no {} ({}); ignoring active pointer", paths::kServerScript,
                                display_path(active->path));
    return std::nullopt;
  }
  return active;
}

Status write_active(std::string_view version, const fs::path& bundle_dir, const UpdateProbe& probe) {
  auto data = paths::app_data_dir();
  if (!data) return fail(data.error());
  // The folder must exist before the pointer can be written into it, as on a first run.
  if (auto created = platform::create_private_directories(*data); !created) {
    return fail("create data dir: " + created.error());
  }
  // The callback reports to the probe the moment when the new pointer is written aside.
  return platform::replace_file_atomically(*data / "active.json", render_active_pointer(version, bundle_dir),
                                           platform::kOwnerOnlyFile,
                                           [&probe] { reach(probe, UpdatePoint::pointer_written_aside); });
}

// An entry goes only if its name differs from the active one, starts with "v" or is "staging", and
// belongs to a directory. With v1.1.0 active, v1.0.0 and staging are removed, while v1.1.0 and a
// file called v2.txt stay.
void prune_old_bundles(const ActiveBundle& active, const UpdateProbe& probe) {
  auto store = bundles_dir();
  if (!store) return;
  std::error_code ec;
  fs::directory_iterator entries(*store, ec);
  if (ec) return;
  // Names are compared, not whole paths, so a pointer that spells the store's location differently
  // still protects its bundle.
  const fs::path active_name = last_real_component(active.path);
  // increment() hands a read error to ec, where ++ would throw; the check below then ends the
  // pruning.
  for (auto it = entries; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    if (entry.filename() == active_name) continue;
    const std::string name = display_path(entry.filename());
    if (!name.starts_with('v') && name != "staging") continue;
    std::error_code type_ec;
    // An entry whose type cannot be read counts as no directory and is left in place.
    if (!it->is_directory(type_ec)) continue;
    reach(probe, UpdatePoint::pruning);
    // A failed removal is logged and the loop goes on, so one stubborn directory does not keep the
    // others.
    if (auto removed = platform::remove_tree(entry); !removed) {
      logs::bundle_manager().warn("prune {}: {}", display_path(entry), removed.error());
    } else {
      logs::bundle_manager().info("pruned old bundle {}", display_path(entry));
    }
  }
}

}  // namespace quillory::bundle_manager
