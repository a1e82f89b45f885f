/*
 * Builds each folder by appending the application identifier to a base folder looked up through
 * env; a missing base becomes an error, and nothing is created on disk.
 */
#include "platform/paths.h"

#include <string>

#include "base/config.h"

namespace quillory::paths {

Result<std::filesystem::path> app_data_dir(const EnvLookup& env) {
  auto base = user_data_home(env);
  if (!base) return fail("Could not resolve app data directory");
  return *base / std::string(kIdentifier);
}

Result<std::filesystem::path> webview_data_dir(const EnvLookup& env) {
  // Machine base, not user base, so the two can differ by platform.
  auto base = machine_data_home(env);
  if (!base) return fail("Could not resolve the webview's data directory");
  return *base / std::string(kIdentifier) / "webview";
}

Result<std::filesystem::path> log_directory(const EnvLookup& env) {
  auto base = user_state_home(env);
  if (!base) return fail("Could not resolve log directory");
  return *base / std::string(kIdentifier) / "logs";
}

}  // namespace quillory::paths
