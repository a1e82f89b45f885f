#pragma once
// The program: assembles the application from the shell, runs its event loop and ends the process.

#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/shell_config.h"
#include "base/config.h"
#include "shell/application.h"
#include "startup/launcher_host.h"

namespace quillory {

// Assembles and runs the application with the compiled build settings; the process ends inside. `args`
// is the command line after the program's name: --help and --version are answered first, before any
// other instance is asked and without touching any file; every other argument is ignored.
[[noreturn]] void run(std::span<const std::string> args);

// The same with other build settings: a test build points the program at local servers this way, and
// may hand in its own notices in place of those that wait for the user.
[[noreturn]] void run(std::span<const std::string> args, const BuildSettings& settings,
                      const UserNotices& notices = {});

// The text that --help or --version asks for (the first of them that is given), or nothing.
std::optional<std::string> command_line_answer(std::span<const std::string> args, const AppConfig& config);

// The log facility as a plug-in: the application log in the user's state folder, plus GLib's records.
shell::Plugin logging_plugin(const AppConfig& config);

// Starts the first start-up run, then creates the main window on the launcher page.
void setup_application(const shell::AppHandle& app, const AppConfig& config);

// The setup step with the run's host given. The run's checks need no window, and a window with its web
// view is a good part of a start, so the run begins first and the window is made while it works; only
// the run's navigation waits until the window has been tried, and then finds it or says it is not open.
// User-interface thread.
void start_first_run(const shell::AppHandle& app, std::shared_ptr<startup::LauncherHost> host);

// Stops the engine on the exit request and again at exit; never holds an exit up. True when it stopped one.
bool on_run_event(const shell::AppHandle& app, shell::RunEvent event);

}  // namespace quillory
