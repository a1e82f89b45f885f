/*
 * Turns the constants baked in by the build into the configuration record used at run time, and
 * writes versions and the manifest address as text.
 */
#include "base/config.h"

#include "base/build_settings.h"

namespace quillory {

std::string SemanticVersion::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // For example, 1.4.0 with pre-release "rc.1" and build "7" gives "1.4.0-rc.1+7".
  if (!pre_release.empty()) out += "-" + pre_release;
  if (!build.empty()) out += "+" + build;
  return out;
}

// Plain joining: the path brings its own leading slash, so dist_url must end without one.
std::string BuildSettings::manifest_url() const { return dist_url + std::string(kManifestPath); }

const BuildSettings& compiled_build_settings() {
  // loopback_http is not set here and so stays false.
  static const BuildSettings settings{
      .dist_url = build::dist_url,
      .website = build::website,
      .public_key_hex = build::public_key_hex,
      .extra_ca_pem = build::extra_ca_pem,
  };
  return settings;
}

AppConfig make_app_config() {
  return AppConfig{
      .product_name = std::string(kProductName),
      .version =
          SemanticVersion{.major = build::version_major, .minor = build::version_minor, .patch = build::version_patch},
      .identifier = std::string(kIdentifier),
      .settings = compiled_build_settings(),
  };
}

}  // namespace quillory
