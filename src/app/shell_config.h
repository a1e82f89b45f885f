#pragma once
// What the shell is told about this program: identity, embedded pages and which pages may use commands.

#include <functional>
#include <string>

#include "base/config.h"
#include "shell/application.h"

namespace quillory {

// Local pages and pages of the engine's origin, http://127.0.0.1:47147, may call every command and listen
// to events; no other page may.
shell::AccessPolicy command_access();

// What the shell tells the user outside any window. Empty members keep the shell's own: on Windows, the
// message box that says no window can be opened, which waits for the user.
struct UserNotices {
#ifdef _WIN32
  std::function<void(const std::string& title, const std::string& text)> tell_user;
#endif
};

shell::ShellConfig make_shell_config(const AppConfig& config, const UserNotices& notices = {});

}  // namespace quillory
