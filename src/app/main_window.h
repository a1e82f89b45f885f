#pragma once
// The program's one window, `main`: opened on the launcher page, sent to the engine once it runs, and
// brought to the front when the program is started again. Looked up by its label at every call.

#include <string_view>

#include "base/result.h"
#include "shell/application.h"

namespace quillory {

inline constexpr std::string_view kMainWindowLabel = "main";
// The launcher page, the window's first page.
inline constexpr std::string_view kLauncherPage = "index.html";

// The window's settings; nothing else is set.
shell::WindowOptions main_window_options(std::string_view page);

// Creates the window on the page unless it exists; an existing window is left as it is. User-interface
// thread.
Status ensure_main_window(const shell::AppHandle& app, std::string_view page);

// Sends the window to the address; the load is carried out on the user-interface thread and not waited
// for. With the engine's token, the webview first gets it as the engine's cookie for the address's host.
// Any thread.
Status navigate_main_window(const shell::AppHandle& app, std::string_view url, std::string_view engine_token = {});

// Loads the engine's page that the window shows once more, at the same address: after the engine ended
// and runs again, that page is dead. A window on any other page is sent to the address instead. Fails and
// runs as navigate_main_window does; the engine that runs again has a token of its own.
Status reload_main_window(const shell::AppHandle& app, std::string_view url, std::string_view engine_token = {});

// Sends the window back to the launcher page unless it shows one of the shell's own pages (or is on its way
// to one); the page then reads the current status. Nothing when there is no window. Any thread.
void show_launcher_page(const shell::AppHandle& app);

// Un-minimises, shows and focuses the window, with the activation token of the start that asked for it if
// there is one; nothing at all when there is no window. User-interface thread.
void focus_main_window(const shell::AppHandle& app, std::string_view activation_token = {});

}  // namespace quillory
