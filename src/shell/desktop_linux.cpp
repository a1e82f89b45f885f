/*
 * Asks GLib for the downloads folder and for the program that opens an address, turning GLib's
 * error into a failed Status.
 */
#include "shell/desktop.h"

#include <gtk/gtk.h>

#include "shell/gobject_ref.h"

namespace quillory::shell {

std::filesystem::path user_downloads_dir() {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  // An unset or empty directory falls through to the home folder.
  if (special != nullptr && *special != '\0') return special;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

Status open_in_default_handler(const std::string& uri) {
  GdkDisplay* display = gdk_display_get_default();
  // Without a display the context stays empty, and GIO launches without one.
  const GObjectRef<GAppLaunchContext> context(
      display != nullptr ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr);
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), context.get(), &error);
  if (!launched) {
    std::string text = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

}  // namespace quillory::shell
