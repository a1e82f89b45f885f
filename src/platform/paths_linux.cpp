/*
 * Works out the folders for user data and state from values the caller's `env` supplies, falling
 * back to fixed places below HOME. Nothing here checks that a folder exists or creates it.
 */
#include "platform/paths.h"

#include <string>

namespace quillory::paths {
namespace {

std::optional<std::filesystem::path> absolute_or_none(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path(*value);
  // A relative value counts as unset: XDG_DATA_HOME=data with HOME=/home/u gives
  // /home/u/.local/share, not a folder below the current one.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> base_dir(const EnvLookup& env, const char* variable,
                                              const char* default_below_home) {
  if (auto explicit_dir = absolute_or_none(env(variable))) return explicit_dir;
  auto home = absolute_or_none(env("HOME"));
  if (!home) return std::nullopt;
  return *home / default_below_home;
}

}  // namespace

std::optional<std::filesystem::path> user_data_home(const EnvLookup& env) {
  return base_dir(env, "XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> user_state_home(const EnvLookup& env) {
  return base_dir(env, "XDG_STATE_HOME", ".local/state");
}

std::optional<std::filesystem::path> machine_data_home(const EnvLookup& env) { return user_data_home(env); }

}  // namespace quillory::paths
