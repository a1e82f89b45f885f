/*
 * Plays the desktop's settings portal on the session bus, so that code under test can read a
 * colour scheme and be told when it changes. A thread with its own GLib main context connects,
 * registers the object, takes the portal's bus name and then serves calls from its loop, while the
 * constructor waits on a promise for the outcome. The scheme lives in an atomic shared by that
 * thread, which answers reads, and the caller's thread, which changes it and emits the signal.
 */
#include "fake_settings_portal.h"

#include <gio/gio.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "shell/gobject_ref.h"

namespace quillory::testing {
namespace {

// GDBus checks incoming calls against this description before passing them on, so on_call can
// unpack two strings without testing the argument types itself.
constexpr const char* kInterface = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadOne">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
  </interface>
</node>)";

}  // namespace

// Kept at a stable heap address, because both the thread and the D-Bus registration hold a plain
// pointer to it.
struct FakeSettingsPortal::State {
  std::atomic<std::uint32_t> color_scheme{0};
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  shell::GObjectRef<GDBusConnection> connection;
  std::thread thread;

  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<State*>(data);
    const char* name_space = nullptr;
    const char* key = nullptr;
    // The & in the format borrows the strings from parameters, so they are not freed here and must
    // not be kept after the call.
    g_variant_get(parameters, "(&s&s)", &name_space, &key);
    if (std::string(method) == "ReadOne" && std::string(name_space) == "org.freedesktop.appearance" &&
        std::string(key) == "color-scheme") {
      // Replying uses up the invocation, hence the return below: a call may be answered only once.
      // The value is a variant inside the reply tuple, as "(v)" says.
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(v)", g_variant_new_uint32(self->color_scheme.load())));
      return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound", "no such setting");
  }
};

FakeSettingsPortal::FakeSettingsPortal(std::uint32_t color_scheme) : state_(std::make_unique<State>()) {
  state_->color_scheme = color_scheme;
  std::promise<std::string> ready;
  auto started = ready.get_future();
  state_->thread = std::thread([state = state_.get(), &ready] {
    state->context = g_main_context_new();
    // GDBus delivers method calls to the context that is the thread's default at registration, so
    // this has to come before the object is registered.
    g_main_context_push_thread_default(state->context);
    state->loop = g_main_loop_new(state->context, FALSE);

    GError* error = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr) {
      // A private connection, unlike the shared one from g_bus_get_sync, can be closed by the
      // destructor without affecting other users of the bus in this process.
      state->connection.reset(g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error));
      g_free(address);
    }
    if (!state->connection) {
      ready.set_value(std::string("no session bus: ") + error->message);
      g_error_free(error);
      return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
    static const GDBusInterfaceVTable vtable{&State::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(state->connection.get(), "/org/freedesktop/portal/desktop", node->interfaces[0],
                                      &vtable, state, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    // The name is requested after the object is registered, so a client that sees the name already
    // finds the object behind it.
    GVariant* owned = g_dbus_connection_call_sync(state->connection.get(), "org.freedesktop.DBus",
                                                  "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    // Stays 0 when the call fails, so a failed call and a refused name give the same message
    // below.
    guint32 result = 0;
    if (owned != nullptr) {
      g_variant_get(owned, "(u)", &result);
      g_variant_unref(owned);
    } else {
      g_error_free(error);
    }
    ready.set_value(result == 1 ? "" : "could not take the portal's name");
    g_main_loop_run(state->loop);
    g_main_context_pop_thread_default(state->context);
  });
  const std::string problem = started.get();
  if (!problem.empty()) {
    state_->thread.join();
    throw std::runtime_error(problem);
  }
}

FakeSettingsPortal::~FakeSettingsPortal() {
  g_main_loop_quit(state_->loop);
  // The connection, loop and context are released only after the join, since the thread uses them
  // until it ends.
  state_->thread.join();
  g_dbus_connection_close_sync(state_->connection.get(), nullptr, nullptr);
  state_->connection.reset();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

void FakeSettingsPortal::set_color_scheme(std::uint32_t color_scheme) {
  // Stored before the signal goes out, so a client that answers the signal with ReadOne gets the
  // new value.
  state_->color_scheme = color_scheme;
  g_dbus_connection_emit_signal(
      state_->connection.get(), nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
      "SettingChanged",
      g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme", g_variant_new_uint32(color_scheme)),
      nullptr);
}

}  // namespace quillory::testing
