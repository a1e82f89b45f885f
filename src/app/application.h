#pragma once
// The program: assembles the application from the shell, runs its event loop and ends the process.

#include "base/config.h"
#include "shell/application.h"

namespace quillory {

// Assembles and runs the application with the compiled build settings; the process ends inside.
[[noreturn]] void run();

// The same with other build settings: a test build points the program at local servers this way.
[[noreturn]] void run(const BuildSettings& settings);

// The log facility as a plug-in: the application log in the user's state folder, plus GLib's records.
shell::Plugin logging_plugin(const AppConfig& config);

// Creates the main window on the launcher page and starts the first start-up run.
void setup_application(const shell::AppHandle& app, const AppConfig& config);

// Stops the engine on the exit request and again at exit; never holds an exit up.
void on_run_event(const shell::AppHandle& app, shell::RunEvent event);

}  // namespace quillory
