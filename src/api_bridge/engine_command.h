#pragma once
// The engine process contract: the command line, the environment and the working directory every engine
// is started with. Engine bundles rely on it, so it changes only together with them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace quillory::api_bridge {

// The port the engine listens on, on 127.0.0.1 only.
inline constexpr std::uint16_t ENGINE_PORT = 47147;

// "http://127.0.0.1:47147": the engine's address, without a trailing slash. Tests of the supervisor run
// engines on ports of their own.
std::string engine_address(std::uint16_t port = ENGINE_PORT);

// Exits with code 0 as soon as standard input ends or fails (the launcher closed it or died), keeps
// standard input flowing, then loads the script named by the first argument after the options.
inline constexpr std::string_view BOOTSTRAP_SCRIPT =
    "process.stdin.on('end',()=>process.exit(0));process.stdin.on('error',()=>process.exit(0));"
    "process.stdin.resume();require(process.argv[1]);";

// Variables a desktop session may set that must not leak into the engine.
inline constexpr std::string_view kRemovedVariables[] = {"__CFBundleIdentifier", "XPC_SERVICE_NAME",
                                                         "__CF_USER_TEXT_ENCODING"};

// The engine's PATH: the runtime's directory first, then the system's separator (";" on Windows, ":" on
// Linux), then the inherited PATH (empty when absent or not UTF-8). A bare runtime name leaves the inherited PATH as it is.
std::string engine_path_value(const std::filesystem::path& runtime, const std::optional<std::string>& inherited);

// The launcher's environment ("NAME=value" entries) with the removed names gone and PATH, HOSTNAME, PORT,
// NODE_ENV, QUILLORY_HOME and QUILLORY_BUNDLE_VERSION set, whatever the launcher's own values are.
std::vector<std::string> engine_environment(const std::vector<std::string>& inherited,
                                            const std::filesystem::path& runtime,
                                            const std::filesystem::path& quillory_home, std::string_view version,
                                            std::uint16_t port);

struct EngineCommand {
  std::filesystem::path runtime;
  std::filesystem::path bundle_dir;
  std::filesystem::path quillory_home;
  std::string version;
  std::uint16_t port = 0;
};

// The whole spawn request, except for the standard output and error descriptors.
platform::SpawnRequest engine_spawn_request(const EngineCommand& command,
                                           const std::vector<std::string>& inherited_environment);

}  // namespace quillory::api_bridge
