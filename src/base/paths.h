#pragma once
// The per-user base folders of the XDG Base Directory rules.

#include <filesystem>
#include <optional>

#include "base/environment.h"

namespace quillory::platform {

// $XDG_DATA_HOME, or $HOME/.local/share. Relative values are ignored, as the rules demand.
std::optional<std::filesystem::path> user_data_home(const EnvLookup& env = process_environment());

// $XDG_STATE_HOME, or $HOME/.local/state.
std::optional<std::filesystem::path> user_state_home(const EnvLookup& env = process_environment());

}  // namespace quillory::platform
