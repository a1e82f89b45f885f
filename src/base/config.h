#pragma once
// The program's identity and its build-time settings. Fixed when the program is built; read-only at run time.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillory {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without the leading "-"; empty when there is none
  std::string build;        // without the leading "+"; empty when there is none

  // "major.minor.patch", then "-pre" and "+build" where present.
  std::string text() const;
};

// The settings a build bakes in. Tests build their own copy to point the program at local servers and keys.
struct BuildSettings {
  std::string dist_url;        // scheme, host and optional port of the bundle distribution server
  std::string website;         // product web site's host name, used in two user-facing messages
  std::string public_key_hex;  // Ed25519 key that bundles are signed with, 64 hex digits
  // Extra trusted roots (PEM certificates) for a development server, embedded when the program is
  // built; the system's roots stay trusted beside them. Empty in releases.
  std::string extra_ca_pem;
  // Plain http to 127.0.0.1 for the manifest and the bundle, where the test configuration serves them
  // without TLS (Wine's TLS cannot check certificates). Everything else, and every release, is https only.
  bool loopback_http = false;

  // The distribution server followed by the platform's manifest path.
  std::string manifest_url() const;
};

struct AppConfig {
  std::string product_name;
  SemanticVersion version;
  std::string identifier;
  BuildSettings settings;
};

inline constexpr std::string_view kProductName = "Quillory";
inline constexpr std::string_view kIdentifier = "dev.quillory.desktop";
// The platform a signed manifest names, and the manifest's path on the distribution server.
#ifdef _WIN32
inline constexpr std::string_view kPlatformName = "windows-x64";
inline constexpr std::string_view kManifestPath = "/manifest-windows-x64.json";
#else
inline constexpr std::string_view kPlatformName = "linux-x64";
inline constexpr std::string_view kManifestPath = "/manifest-linux-x64.json";
#endif

// The values compiled into this build.
const BuildSettings& compiled_build_settings();

// The configuration record of this build: identity plus the compiled settings.
AppConfig make_app_config();

}  // namespace quillory
