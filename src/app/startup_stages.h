#pragma once
// Binds the start-up run and the launcher's page commands to the running application.

#include <functional>
#include <memory>
#include <string>

#include "base/config.h"
#include "shell/application.h"
#include "shell/commands.h"
#include "startup/launcher_host.h"

namespace quillory {

// What the start-up run and the page commands work with, made from the application handle. Hosts are
// cheap: the state they share (status store, running flag) is process-wide.
using LauncherHostFactory = std::function<startup::LauncherHandle(const shell::AppHandle& app)>;

// Statuses go to every page as `launcher://status`; the stages are the update flow, the engine supervisor,
// the bundle pruning and the main window.
std::shared_ptr<startup::LauncherHost> make_launcher_host(const shell::AppHandle& app, const AppConfig& config);

// Makes a failed run's error seen. With a window: the launcher page, which shows it with Retry. Without
// one nobody could read it or retry, and an invisible instance would keep the engine and turn every later
// start into a hand-over to it: so the error goes to standard error and the program exits with status 1,
// which stops the engine. Any thread.
void show_failure(const shell::AppHandle& app, const std::string& error);

// The application's broadcast as the start-up run wants it. Statuses that the filter admits are also
// logged, so that the log tells afterwards how far a start got.
startup::Broadcast broadcast_to_pages(const shell::AppHandle& app,
                                      startup::StatusLogFilter& log = startup::process_startup_state().status_log);

// launcher_status, launcher_retry and ota_status. Pages of the engine's origin may call the two that read;
// launcher_retry, which stops the running engine, is for the shell's own launcher page only.
shell::CommandTable launcher_commands(LauncherHostFactory make_host);

}  // namespace quillory
