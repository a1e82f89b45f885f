#pragma once
// GLib, GTK and WebKit log through GLib's structured logging; their records go to the application log
// under their own log domain as the target ("Gtk", "GLib-GIO", …; "glib" when a record names none).

namespace quillory::shell {

// Installs the route once for the whole process; later calls do nothing.
void route_glib_logs_to_application_log();

}  // namespace quillory::shell
