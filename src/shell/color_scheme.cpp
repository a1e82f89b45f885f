/*
 * Reads the desktop's colour preference over the session bus and writes it into GTK's settings,
 * then keeps it current through a signal subscription. One Follower, created on the first call
 * that reaches the bus, holds what both paths share: the first reading and each later signal end
 * in Follower::apply. Calls are expected on one thread, since the pointer to it has no lock.
 */
#include "shell/color_scheme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <string_view>

#include "base/logging.h"
#include "shell/gobject_ref.h"

namespace quillory::shell {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// Created once and never freed, because the signal subscription holds a bare pointer to it.
struct Follower {
  GDBusConnection* bus = nullptr;
  GtkSettings* settings = nullptr;
  gboolean gtk_own_preference = FALSE;  // what GTK had before the portal said anything
  bool answered = false;                // the portal has been read; later starts need not ask again

  // Borrows the value: it takes a reference of its own, so the loop can drop each layer alike and
  // the caller still owns what it passed. A uint32 1 inside another variant is unwrapped once and
  // sets TRUE; 2 sets FALSE; 0, or a value of another type, puts back what GTK had at the start.
  void apply(GVariant* value) {
    // Values may come wrapped in variants more than once (the older Read method adds one).
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
      GVariant* unwrapped = g_variant_get_variant(inner);
      g_variant_unref(inner);
      inner = unwrapped;
    }
    const std::optional<bool> dark = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)
                                         ? dark_preference(g_variant_get_uint32(inner))
                                         : std::nullopt;
    g_variant_unref(inner);
    g_object_set(settings, "gtk-application-prefer-dark-theme",
                 dark ? static_cast<gboolean>(*dark) : gtk_own_preference, nullptr);
  }
};

void on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                        gpointer data) {
  const char* name_space = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  // The two strings point into the parameters and are not freed; the value is a new reference,
  // released below whether or not the setting matched.
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  if (std::string_view(name_space) == kNamespace && std::string_view(key) == kKey) {
    static_cast<Follower*>(data)->apply(value);
  }
  g_variant_unref(value);
}

// Blocks the caller for up to 1000 milliseconds. Returns a reference the caller must release, or
// null with the error set.
GVariant* read_setting(GDBusConnection* bus, const char* method, GError** error) {
  return g_dbus_connection_call_sync(bus, kPortal, kPortalPath, kSettings, method,
                                     g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                                     G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, error);
}

}  // namespace

std::optional<bool> dark_preference(std::uint32_t color_scheme) {
  if (color_scheme == 1) return true;
  if (color_scheme == 2) return false;
  return std::nullopt;
}

void follow_desktop_color_scheme() {
  static Follower* follower = nullptr;  // lives as long as the process follows the desktop
  // Only a successful read ends the work for good. After a failed one, a later call reads again
  // but does not subscribe a second time, as the follower already exists.
  if (follower != nullptr && follower->answered) return;

  GError* error = nullptr;
  const GObjectRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    logs::shell().debug("no session bus, so no desktop colour preference: {}", error->message);
    g_error_free(error);
    return;
  }
  if (follower == nullptr) {
    follower = new Follower;
    // Kept for good: the subscription lasts only as long as the connection.
    follower->bus = g_object_ref(bus.get());
    follower->settings = gtk_settings_get_default();
    // Must be read before the first apply overwrites it, or the fallback would be the portal's
    // value instead of GTK's own.
    g_object_get(follower->settings, "gtk-application-prefer-dark-theme", &follower->gtk_own_preference, nullptr);
    // Subscribed before the read, so a change that comes just after the reading is still reported.
    // The namespace is matched on the signal's first argument, which spares the handler most other
    // settings.
    g_dbus_connection_signal_subscribe(bus.get(), kPortal, kSettings, "SettingChanged", kPortalPath, kNamespace,
                                       G_DBUS_SIGNAL_FLAGS_NONE, &on_setting_changed, follower, nullptr);
  }

  // ReadOne is the current method; portals older than its version 2 only have Read.
  GVariant* reply = read_setting(bus.get(), "ReadOne", &error);
  // Other errors, such as a timeout or no portal at all, are not retried with the older method.
  if (reply == nullptr && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD)) {
    // GLib needs an empty error before the next call can fill it.
    g_clear_error(&error);
    reply = read_setting(bus.get(), "Read", &error);
  }
  if (reply == nullptr) {
    logs::shell().debug("no desktop colour preference: {}", error->message);
    g_error_free(error);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  follower->answered = true;
  follower->apply(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

}  // namespace quillory::shell
