#include "api_bridge/engine_command.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.h"
#include "platform/paths.h"
#include "platform/process_self.h"

namespace quillory::api_bridge {

namespace fs = std::filesystem;

namespace {

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::optional<std::string> lookup(const std::vector<std::string>& environment, std::string_view name) {
  for (const auto& entry : environment) {
    if (entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name)) {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

void remove(std::vector<std::string>& environment, std::string_view name) {
  std::erase_if(environment, [name](const std::string& entry) { return name_of(entry) == name; });
}

void set(std::vector<std::string>& environment, std::string_view name, std::string_view value) {
  remove(environment, name);
  environment.push_back(std::string(name) + "=" + std::string(value));
}

}  // namespace

std::string engine_address(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); }

std::string engine_path_value(const fs::path& runtime, const std::optional<std::string>& inherited) {
  std::string old;
  if (inherited && is_valid_utf8(*inherited)) {
    old = *inherited;
  }
  const std::string dir = platform::path_argument(runtime.parent_path());
  if (dir.empty()) return old;
  // An empty PATH entry would mean the working directory here, so without an inherited PATH the
  // runtime's directory stands alone.
  if (old.empty()) return dir;
  return dir + platform::path_list_separator() + old;
}

std::vector<std::string> engine_environment(const std::vector<std::string>& inherited, const fs::path& runtime,
                                            const fs::path& quillory_home, std::string_view version,
                                            std::uint16_t port) {
  std::vector<std::string> environment = inherited;
  for (std::string_view name : kRemovedVariables) remove(environment, name);
  set(environment, "PATH", engine_path_value(runtime, lookup(inherited, "PATH")));
  set(environment, "HOSTNAME", "127.0.0.1");
  set(environment, "PORT", std::to_string(port));
  set(environment, "NODE_ENV", "production");
  set(environment, "QUILLORY_HOME", platform::path_argument(quillory_home));
  set(environment, "QUILLORY_BUNDLE_VERSION", version);
  return environment;
}

platform::SpawnRequest engine_spawn_request(const EngineCommand& command,
                                            const std::vector<std::string>& inherited_environment) {
  platform::SpawnRequest request;
  request.program = command.runtime;
  request.arguments = {"--eval", std::string(BOOTSTRAP_SCRIPT),
                       platform::path_argument(command.bundle_dir / paths::kServerScript)};
  request.working_directory = command.bundle_dir;
  request.environment = engine_environment(inherited_environment, command.runtime, command.quillory_home,
                                           command.version, command.port);
  return request;
}

}  // namespace quillory::api_bridge
