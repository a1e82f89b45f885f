#pragma once
// What the desktop offers the shell beyond its windows: the user's downloads folder and the programs the
// user chose for addresses (their browser, their mail program).

#include <filesystem>
#include <string>

#include "base/result.h"

namespace quillory::shell {

// The user's Downloads folder: the XDG user directory on Linux, else ~/Downloads; the Downloads known
// folder on Windows.
std::filesystem::path user_downloads_dir();

// Hands the address to the desktop's handler for its scheme.
Status open_in_default_handler(const std::string& uri);

#ifdef _WIN32
// A message box with an OK button, owned by no window; returns when the user closes it.
void show_message_box(const std::string& title, const std::string& text);
#endif

}  // namespace quillory::shell
