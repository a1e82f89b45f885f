/*
 * Turns an inherited environment and an engine's settings into a spawn request, without starting
 * anything itself. Environments are lists of "NAME=value" strings, and the small helpers at the
 * top read, drop and replace entries in them by name. engine_environment works on its own copy of
 * the inherited list, first dropping entries and then setting the engine's, and
 * engine_spawn_request adds the program, arguments and working directory. No state is kept between
 * calls.
 */
#include "api_bridge/engine_command.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/process_self.h"

namespace quillory::api_bridge {

namespace fs = std::filesystem;

namespace {

// An entry without "=" is all name, since find then gives npos and substr takes the whole entry.
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Names are compared as the system compares them: a `Path` inherited on Windows is the PATH replaced below,
// not a second variable that the engine would find first.
std::optional<std::string> lookup(const std::vector<std::string>& environment, std::string_view name) {
  for (const auto& entry : environment) {
    const std::string_view entry_name = name_of(entry);
    // The size check skips entries without "=", for which the substr below would start past the
    // end and throw. The first match wins, and "PATH=" yields an empty string, not nullopt.
    if (entry_name.size() < entry.size() && same_environment_name(entry_name, name)) {
      return entry.substr(entry_name.size() + 1);
    }
  }
  return std::nullopt;
}

void remove(std::vector<std::string>& environment, std::string_view name) {
  std::erase_if(environment, [name](const std::string& entry) { return same_environment_name(name_of(entry), name); });
}

bool is_injection_variable(std::string_view name) {
  return std::ranges::any_of(kInjectionVariables,
                             [&](std::string_view known) { return same_environment_name(name, known); }) ||
         std::ranges::any_of(kInjectionPrefixes, [&](std::string_view prefix) {
           // DYLD_INSERT_LIBRARIES is cut to its first five characters, DYLD_, and matches.
           return name.size() >= prefix.size() && same_environment_name(name.substr(0, prefix.size()), prefix);
         });
}

// Removing first drops duplicates too, so exactly one entry of the name remains, at the end. The
// value must not be a view into this environment, because the removal moves or destroys its
// strings.
void set(std::vector<std::string>& environment, std::string_view name, std::string_view value) {
  remove(environment, name);
  environment.push_back(std::string(name) + "=" + std::string(value));
}

}  // namespace

std::vector<std::string> injection_variables(const std::vector<std::string>& inherited) {
  std::vector<std::string> names;
  for (const auto& entry : inherited) {
    // A name that occurs twice is listed twice.
    if (is_injection_variable(name_of(entry))) names.emplace_back(name_of(entry));
  }
  return names;
}

std::string engine_address(std::uint16_t port) { return fmt::format("http://{}:{}", kEngineHost, port); }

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
  // On Linux, /opt/node/bin/node with an inherited /usr/bin gives /opt/node/bin:/usr/bin.
  return dir + platform::path_list_separator() + old;
}

std::vector<std::string> engine_environment(const std::vector<std::string>& inherited, const fs::path& runtime,
                                            const fs::path& quillory_home, std::string_view version, std::uint16_t port,
                                            std::string_view token) {
  std::vector<std::string> environment = inherited;
  for (std::string_view name : kRemovedVariables) remove(environment, name);
  // The same test as in injection_variables, so the names reported there are the ones dropped
  // here.
  std::erase_if(environment, [](const std::string& entry) { return is_injection_variable(name_of(entry)); });
  set(environment, "PATH", engine_path_value(runtime, lookup(inherited, "PATH")));
  set(environment, "HOSTNAME", kEngineHost);
  set(environment, "PORT", std::to_string(port));
  set(environment, "NODE_ENV", "production");
  set(environment, "QUILLORY_HOME", platform::path_argument(quillory_home));
  set(environment, "QUILLORY_BUNDLE_VERSION", version);
  // An inherited token belongs to another start (a launcher started from an engine's terminal, say).
  remove(environment, kTokenVariable);
  if (!token.empty()) set(environment, kTokenVariable, token);
  return environment;
}

platform::SpawnRequest engine_spawn_request(const EngineCommand& command,
                                            const std::vector<std::string>& inherited_environment) {
  platform::SpawnRequest request;
  request.program = command.runtime;
  // With --eval, node has no script file of its own, so the server script's path becomes
  // process.argv[1], which the bootstrap script loads.
  request.arguments = {"--eval", std::string(BOOTSTRAP_SCRIPT),
                       platform::path_argument(command.bundle_dir / paths::kServerScript)};
  request.working_directory = command.bundle_dir;
  request.environment = engine_environment(inherited_environment, command.runtime, command.quillory_home,
                                           command.version, command.port, command.token);
  return request;
}

}  // namespace quillory::api_bridge
