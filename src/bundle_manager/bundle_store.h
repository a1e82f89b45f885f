#pragma once
// The on-disk home of the engine bundles: one directory per installed version under `bundles/`, a staging
// area, and `active.json`, which names the bundle to run. Nothing is cached: every call reads the disk.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "bundle_manager/active_bundle.h"
#include "bundle_manager/update_probe.h"
#include "common/result.h"
#include "platform/environment.h"

namespace quillory::bundle_manager {

inline constexpr std::string_view kServerScript = "server.js";

// "$XDG_DATA_HOME/dev.quillory.desktop" (default base $HOME/.local/share); not created here.
Result<std::filesystem::path> app_data_dir(const platform::EnvLookup& env = platform::process_environment());

Result<std::filesystem::path> active_json_path();

// The bundle store, created with its parents when missing.
Result<std::filesystem::path> bundles_dir();

// True when `server.js` at the directory's root is a regular file (links followed).
bool has_server_script(const std::filesystem::path& bundle_dir);

// Parses active.json's text: an object with string `version` and `path`; other keys are ignored; a
// duplicate key, a missing key or a value of another type makes it invalid.
std::optional<ActiveBundle> parse_active_pointer(std::string_view text);

// The four-line pretty form with a final line feed.
std::string render_active_pointer(std::string_view version, const std::filesystem::path& bundle_dir);

// The installed bundle to run, if the pointer is valid and names a usable bundle. Never fails.
std::optional<ActiveBundle> read_active();

// Makes the given bundle the active one. active.json is replaced atomically and durably, so a crash or a
// power cut leaves either the old pointer or the new one.
Status write_active(std::string_view version, const std::filesystem::path& bundle_dir, const UpdateProbe& probe = {});

// Removes every `v…` directory but the active bundle's, and `staging`; other entries are left alone. The
// active bundle's entry is the one named like the last component of its path that is neither empty nor
// ".". Problems are logged only.
void prune_old_bundles(const ActiveBundle& active, const UpdateProbe& probe = {});

}  // namespace quillory::bundle_manager
