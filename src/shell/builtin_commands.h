#pragma once
// The shell's own commands: what pages need and nothing more. Events (listen, unlisten, emit), the
// application's name, version and identifier, read-only queries of the calling page's window, and the
// two window actions of a drag strip (start a drag, toggle maximised). Nothing closes, hides, shows, moves,
// resizes or creates a window, and nothing writes to the application log.

#include "shell/commands.h"

namespace quillory::shell {

CommandTable builtin_commands();

}  // namespace quillory::shell
