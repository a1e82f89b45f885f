#pragma once
// Binds the start-up run and the launcher's page commands to the running application.

#include <functional>
#include <string>

#include "app/config.h"
#include "shell/application.h"
#include "shell/commands.h"
#include "startup/launcher_host.h"

namespace quillory {

// What the start-up run and the page commands work with, made from the application handle. Hosts are
// cheap: the state they share (status store, running flag) is process-wide.
using LauncherHostFactory = std::function<startup::LauncherHandle(const shell::AppHandle& app)>;

// Statuses go to every page as `launcher://status`; the stages are the update flow, the engine supervisor,
// the bundle pruning and the main window.
startup::LauncherHandle make_launcher_host(const shell::AppHandle& app, const AppConfig& config);

// What a failed run does when no window shows it: nobody can read the error or retry, and an invisible
// instance would keep the engine and turn every later start into a hand-over to it. So the error goes to
// standard error and the program exits with status 1, which stops the engine. With a window, nothing.
void end_when_no_window_shows(const shell::AppHandle& app, const std::string& error);

// The application's broadcast as the start-up run wants it.
startup::Broadcast broadcast_to_pages(const shell::AppHandle& app);

// launcher_status, launcher_retry and ota_status.
shell::CommandTable launcher_commands(LauncherHostFactory make_host);

}  // namespace quillory
