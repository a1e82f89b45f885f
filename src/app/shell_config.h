#pragma once
// What the shell is told about this program: identity, embedded pages and which pages may use commands.

#include "base/config.h"
#include "shell/application.h"

namespace quillory {

// Local pages and pages of the engine's origin, http://127.0.0.1:47147, may call every command and listen
// to events; no other page may.
shell::AccessPolicy command_access();

shell::ShellConfig make_shell_config(const AppConfig& config);

}  // namespace quillory
