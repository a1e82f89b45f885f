#pragma once
// The desktop's light or dark preference, as the settings portal publishes it
// (org.freedesktop.appearance color-scheme), carried into GTK's prefer-dark setting, which the webviews
// follow. GTK itself does not read that preference, so without this pages stay light on desktops that
// only say "prefer dark" there.

#include <cstdint>
#include <optional>

namespace quillory::shell {

// 1 prefers dark, 2 prefers light; 0 and unknown values say nothing.
std::optional<bool> dark_preference(std::uint32_t color_scheme);

// Reads the preference (waiting at most a second for the portal) and follows its changes on the default
// main context. Without a portal, GTK's own settings stay in force. Needs GTK; calls after the first
// successful read do nothing.
void follow_desktop_color_scheme();

}  // namespace quillory::shell
