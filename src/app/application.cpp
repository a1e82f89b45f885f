#include "app/application.h"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "api_bridge/engine_shutdown.h"
#include "app/log_file.h"
#include "app/main_window.h"
#include "app/shell_config.h"
#include "app/single_instance.h"
#include "app/startup_stages.h"
#include "base/logging.h"
#include "platform/paths.h"
#include "shell/glib_log_routing.h"
#include "startup/pipeline.h"

namespace quillory {
namespace {

// Ends the process without running static destructors: a start-up run may still be at work on its own
// thread, and nothing it uses may be torn down under it.
[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace

shell::Plugin logging_plugin(const AppConfig& config) {
  return shell::Plugin{
      .name = "log",
      .setup = [config](const shell::AppHandle&) -> Result<shell::PluginStart> {
        auto directory = paths::log_directory();
        if (!directory) return fail(directory.error());
        if (auto ready = logs::setup_logging({.directory = *directory, .product_name = config.product_name}); !ready) {
          return fail(ready.error());
        }
        shell::route_glib_logs_to_application_log();
        return shell::PluginStart::proceed;
      },
      .on_exit = {},
  };
}

void setup_application(const shell::AppHandle& app, const AppConfig& config) {
  if (auto opened = ensure_main_window(app, kLauncherPage); !opened) {
    logs::shell().error("failed to open main window: {}", opened.error());
  }
  startup::start_pipeline(make_launcher_host(app, config));
}

void on_run_event(const shell::AppHandle&, shell::RunEvent event) {
  if (event == shell::RunEvent::exit_requested || event == shell::RunEvent::exit) api_bridge::stop_server_at_exit();
}

void run() { run(compiled_build_settings()); }

void run(const BuildSettings& settings) {
  AppConfig config = make_app_config();
  config.settings = settings;

  shell::Builder builder;
  builder.plugin(logging_plugin(config));
  builder.plugin(single_instance_plugin({.identifier = config.identifier, .on_handover = &on_second_instance}));
  builder.setup([config](const shell::AppHandle& app) { setup_application(app, config); });
  builder.commands(launcher_commands([config](const shell::AppHandle& app) { return make_launcher_host(app, config); }));

  auto built = builder.build(make_shell_config(config));
  if (!built) {
    std::fputs(fmt::format("error while building Quillory: {}\n", built.error()).c_str(), stderr);
    end_process(1);
  }
  if (!*built) end_process(0);  // handed over to the running instance
  end_process((*built)->run(&on_run_event));
}

}  // namespace quillory
