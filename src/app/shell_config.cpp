#include "app/shell_config.h"

#include "api_bridge/engine_command.h"
#include "app/launcher_assets.h"
#include "platform/paths.h"

#ifndef _WIN32
#include <glib.h>
#endif

namespace quillory {

shell::AccessPolicy command_access() {
  shell::AccessPolicy policy{.local_pages = true, .remote_origins = {}};
  if (auto engine = shell::parse_remote_origin(api_bridge::engine_address())) policy.remote_origins.push_back(*engine);
  return policy;
}

shell::ShellConfig make_shell_config(const AppConfig& config, [[maybe_unused]] const UserNotices& notices) {
  shell::ShellConfig shell_config{
      .info = {.name = config.product_name, .version = config.version.text(), .identifier = config.identifier},
      .application_id = config.identifier,
      .assets = launcher_assets(),
      .access = command_access(),
      .website_data = std::nullopt,
  };
  // The engine's pages keep their storage between runs; without a data folder they still work, only
  // forgetting everything at exit.
  if (auto data = paths::webview_data_dir()) {
    shell_config.website_data = shell::WebsiteDataDirs{
        .data = *data,
#ifdef _WIN32
        // WebView2 keeps its caches inside its one data folder.
        .cache = *data,
#else
        .cache = std::filesystem::path(g_get_user_cache_dir()) / config.identifier / "webview",
#endif
    };
  }
#ifdef _WIN32
  if (notices.tell_user) shell_config.tell_user = notices.tell_user;
#endif
  return shell_config;
}

}  // namespace quillory
