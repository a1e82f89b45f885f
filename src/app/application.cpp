/*
 * Answers --help and --version straight away, or else builds the application, runs its event loop
 * and ends the process with the loop's status. The build settings go into one AppConfig, which is
 * then copied into the callbacks for logging, setup and launcher commands. Setup starts the
 * start-up pipeline before it creates the window, and a promise holds the pipeline's navigation
 * back until that attempt is over. Run events lead to the engine's shutdown, and their results
 * decide the wording of the last log record.
 */
#include "app/application.h"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "api_bridge/engine_shutdown.h"
#include "app/instance_handover.h"
#include "app/log_file.h"
#include "app/main_window.h"
#include "app/shell_config.h"
#include "app/startup_stages.h"
#include "base/logging.h"
#include "platform/paths.h"
#include "platform/process_self.h"
#ifndef _WIN32
#include "shell/glib_log_routing.h"
#endif
#include "startup/pipeline.h"

namespace quillory {
namespace {

// Ends the process without running static destructors: a start-up run may still be at work on its own
// thread, and nothing it uses may be torn down under it.
[[noreturn]] void end_process(int status) {
  // _Exit flushes no stdio buffers, so without this the help text or a build error could be lost
  // when output goes to a pipe or file.
  std::fflush(nullptr);
  std::_Exit(status);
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
#ifndef _WIN32
        shell::route_glib_logs_to_application_log();
#endif
        // Several starts share one file; this line marks where each begins.
        logs::shell().info("{} {} starting (process {})", config.product_name, config.version.text(),
                           platform::current_process_id());
        return shell::PluginStart::proceed;
      },
      .on_exit = {},
  };
}

void start_first_run(const shell::AppHandle& app, std::shared_ptr<startup::LauncherHost> host) {
  std::promise<void> window_tried;
  // The old callback is moved into its own replacement, which must happen before the host is given
  // away to the pipeline. A shared future keeps the lambda copyable; a plain one would make it
  // move-only.
  host->stages.navigate_main_window = [navigate = std::move(host->stages.navigate_main_window),
                                       tried = window_tried.get_future().share()](const std::string& url) {
    // Blocks the calling thread until the promise is set, so calling this on the user-interface
    // thread before then would deadlock. Later calls pass straight through.
    tried.wait();
    return navigate(url);
  };
  startup::start_pipeline(std::move(host));
  if (auto opened = ensure_main_window(app, kLauncherPage); !opened) {
    logs::shell().error("failed to open main window: {}", opened.error());
  }
  // Reached after a failed opening too, so that navigation goes ahead and returns its own result.
  window_tried.set_value();
}

void setup_application(const shell::AppHandle& app, const AppConfig& config) {
  start_first_run(app, make_launcher_host(app, config));
}

bool on_run_event(const shell::AppHandle&, shell::RunEvent event) {
  if (event == shell::RunEvent::exit_requested || event == shell::RunEvent::exit) {
    return api_bridge::stop_server_at_exit();
  }
  return false;
}

std::optional<std::string> command_line_answer(std::span<const std::string> args, const AppConfig& config) {
  // Only exact matches count, and order decides: "--help --version" yields the help text.
  for (const std::string& arg : args) {
    if (arg == "--version") return fmt::format("{} {}\n", config.product_name, config.version.text());
    if (arg == "--help") {
      return fmt::format(
          "Usage: quillory [--help] [--version]\n"
          "\n"
          "Opens the {0} window. {0} keeps its engine up to date, starts it on 127.0.0.1:47147 and shows it\n"
          "there; closing the window stops the engine. Starting {0} again brings the open window to the\n"
          "front. Other arguments are ignored.\n"
          "\n"
          "  --help     show this help and exit\n"
          "  --version  show the version and exit\n"
          "\n"
          "Files (under $XDG_DATA_HOME, $XDG_STATE_HOME and $XDG_CACHE_HOME where those are set):\n"
          "  ~/.local/share/{1}        installed engines, the engine's log, the window's web data\n"
          "  ~/.local/state/{1}/logs   the application log, {0}.log\n"
          "  ~/.cache/{1}/webview      the window's web cache\n",
          config.product_name, config.identifier);
    }
  }
  return std::nullopt;
}

void run(std::span<const std::string> args) { run(args, compiled_build_settings()); }

void run(std::span<const std::string> args, const BuildSettings& settings, const UserNotices& notices) {
  AppConfig config = make_app_config();
  // Must precede the lambdas below, which copy the configuration as it stands.
  config.settings = settings;
  if (auto answer = command_line_answer(args, config)) {
    std::fputs(answer->c_str(), stdout);
    end_process(0);
  }

  shell::Builder builder;
  // Registered ahead of the hand-over plug-in, whose setup already writes log records.
  builder.plugin(logging_plugin(config));
  builder.plugin(instance_handover_plugin({.identifier = config.identifier, .on_handover = &on_second_instance}));
  builder.setup([config](const shell::AppHandle& app) { setup_application(app, config); });
  builder.commands(
      launcher_commands([config](const shell::AppHandle& app) { return make_launcher_host(app, config); }));

  auto built = builder.build(make_shell_config(config, notices));
  // Three outcomes: an error, an empty pointer when a plug-in ended the start, or an application
  // to run.
  if (!built) {
    // The log facility is set up first, so this reaches the log too, unless the log itself failed.
    logs::shell().error("error while building Quillory: {}", built.error());
    std::fputs(fmt::format("error while building Quillory: {}\n", built.error()).c_str(), stderr);
    end_process(1);
  }
  const std::string ending = fmt::format("{} {} exiting with status", config.product_name, config.version.text());
  if (!*built) {
    logs::shell().info("{} 0; handed over to the running instance", ending);
    end_process(0);
  }
  bool stopped_engine = false;
  const int status = (*built)->run([&stopped_engine](const shell::AppHandle& app, shell::RunEvent event) {
    // Only ever raised: if exit_requested stops the engine and exit then finds none, the record
    // still says it was stopped.
    if (on_run_event(app, event)) stopped_engine = true;
  });
  logs::shell().info("{} {}; {}", ending, status, stopped_engine ? "stopped the engine" : "no engine was running");
  end_process(status);
}

}  // namespace quillory
