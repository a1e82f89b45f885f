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

// The port the engine listens on, on kEngineHost only.
inline constexpr std::uint16_t ENGINE_PORT = 47147;
inline constexpr std::string_view kEngineHost = "127.0.0.1";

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

// Variables that load code into the engine or open it to others, set in the launcher's environment for
// some other program (a developer's NODE_OPTIONS=--inspect opens an unauthenticated debugger; --require
// and --import load any file; a preload or audit library runs inside node; NODE_PATH finds modules
// outside the bundle; NODE_TLS_REJECT_UNAUTHORIZED=0 turns off certificate checks in the engine's own
// requests). Kept: variables that only change output or add trust the user chose (NODE_EXTRA_CA_CERTS,
// which a TLS-inspecting proxy needs). Names compare as the system compares them (without case on Windows).
inline constexpr std::string_view kInjectionVariables[] = {
    "NODE_OPTIONS",    "NODE_PATH", "NODE_REPL_EXTERNAL_MODULE", "NODE_TLS_REJECT_UNAUTHORIZED", "LD_PRELOAD",
    "LD_LIBRARY_PATH", "LD_AUDIT"};
// Every variable of the macOS loader (DYLD_INSERT_LIBRARIES, DYLD_LIBRARY_PATH, …).
inline constexpr std::string_view kInjectionPrefixes[] = {"DYLD_"};

// The names of the inherited environment that the engine does not get for the reason above, in the
// order found; the launcher logs them (never their values).
std::vector<std::string> injection_variables(const std::vector<std::string>& inherited);

// The engine's PATH: the runtime's directory first, then the system's separator (";" on Windows, ":" on
// Linux), then the inherited PATH (empty when absent or not UTF-8). A bare runtime name leaves the inherited PATH as it
// is.
std::string engine_path_value(const std::filesystem::path& runtime, const std::optional<std::string>& inherited);

// The variable that hands the engine the secret of its start (see EngineCommand::token), and the cookie
// in which the window presents it with every request to the engine.
inline constexpr std::string_view kTokenVariable = "QUILLORY_TOKEN";
inline constexpr std::string_view kTokenCookie = "quillory_token";

// The launcher's environment ("NAME=value" entries) with the removed names and the injection variables
// gone and PATH, HOSTNAME, PORT, NODE_ENV, QUILLORY_HOME and QUILLORY_BUNDLE_VERSION set, whatever the
// launcher's own values are; QUILLORY_TOKEN is the token, or absent when the token is empty.
std::vector<std::string> engine_environment(const std::vector<std::string>& inherited,
                                            const std::filesystem::path& runtime,
                                            const std::filesystem::path& quillory_home, std::string_view version,
                                            std::uint16_t port, std::string_view token = {});

struct EngineCommand {
  std::filesystem::path runtime;
  std::filesystem::path bundle_dir;
  std::filesystem::path quillory_home;
  std::string version;
  std::uint16_t port = 0;
  // A secret of this start alone, which the window presents as a cookie, so that the engine can tell its
  // own window from other local programs and from pages in the user's browser. Empty: none.
  std::string token;
};

// The whole spawn request, except for the standard output and error descriptors.
platform::SpawnRequest engine_spawn_request(const EngineCommand& command,
                                            const std::vector<std::string>& inherited_environment);

}  // namespace quillory::api_bridge
