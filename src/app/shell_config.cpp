#include "app/shell_config.h"

#include <glib.h>

#include "api_bridge/engine_command.h"
#include "app/launcher_assets.h"
#include "platform/paths.h"

namespace quillory {

shell::AccessPolicy command_access() {
  shell::AccessPolicy policy{.local_pages = true, .remote_origins = {}};
  if (auto engine = shell::parse_remote_origin(api_bridge::engine_address())) policy.remote_origins.push_back(*engine);
  return policy;
}

shell::ShellConfig make_shell_config(const AppConfig& config) {
  shell::ShellConfig shell_config{
      .info = {.name = config.product_name, .version = config.version.text(), .identifier = config.identifier},
      .application_id = config.identifier,
      .assets = launcher_assets(),
      .access = command_access(),
      .website_data = std::nullopt,
  };
  // The engine's pages keep their storage between runs, beside the bundles; without a data folder they
  // still work, only forgetting everything at exit.
  if (auto data = paths::app_data_dir()) {
    shell_config.website_data = shell::WebsiteDataDirs{
        .data = *data / "webview",
        .cache = std::filesystem::path(g_get_user_cache_dir()) / config.identifier / "webview",
    };
  }
  return shell_config;
}

}  // namespace quillory
