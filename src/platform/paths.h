#pragma once
// The per-user folders of this program, named once for every layer: the data folder (bundles,
// active.json, the engine's log, the webview's storage) and the folder of the application log.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "platform/environment.h"

namespace quillory::paths {

// The base folders of the XDG Base Directory rules: $XDG_DATA_HOME, or $HOME/.local/share; relative values
// are ignored, as the rules demand.
std::optional<std::filesystem::path> user_data_home(const EnvLookup& env = process_environment());

// $XDG_STATE_HOME, or $HOME/.local/state.
std::optional<std::filesystem::path> user_state_home(const EnvLookup& env = process_environment());

// The base folder for data that belongs to this computer and never travels with the user: on Linux the
// data home, as for all data; on Windows the local application data, not the roaming profile, which may
// be copied over the network at every sign-in.
std::optional<std::filesystem::path> machine_data_home(const EnvLookup& env = process_environment());

// "$XDG_DATA_HOME/dev.quillory.desktop" (default base $HOME/.local/share); not created here.
Result<std::filesystem::path> app_data_dir(const EnvLookup& env = process_environment());

// The webview's own storage (cookies, local storage, caches): "dev.quillory.desktop/webview" in the machine
// data home. WebView2's folder grows large with its caches, and Microsoft advises against a roaming one.
// Not created here.
Result<std::filesystem::path> webview_data_dir(const EnvLookup& env = process_environment());

// "$XDG_STATE_HOME/dev.quillory.desktop/logs" (default base $HOME/.local/state); not created here.
Result<std::filesystem::path> log_directory(const EnvLookup& env = process_environment());

// The script at a bundle's root that the engine runs; a folder without it is no bundle.
inline constexpr std::string_view kServerScript = "server.js";

}  // namespace quillory::paths
