/*
 * Builds a GTK toplevel whose whole content is a WebKitGTK webview and turns their signals into
 * calls on the Window. Loads go through the NavigationGuard; one that needs a cookie first waits
 * for the store's callback and is dropped if the program has asked for another address meanwhile.
 * Page messages come in through on_script_message and are answered within that call, while
 * deliver_event sends events the other way without waiting. Two marks guard late calls: destroyed_
 * says that the toplevel is gone though the Window still exists, and a null behind alive_ says
 * that the Window itself is gone.
 */
#include "shell/window.h"

#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "base/logging.h"
#include "shell/bridge_protocol.h"
#include "shell/bridge_scripts.h"
#include "shell/gobject_ref.h"
#include "shell/navigation_guard.h"
#include "shell/page_access.h"

namespace quillory::shell {
namespace {

// Translates WebKit's stock menu actions into the names that entries_left_out judges by.
// Separators and entries without a listed action come out as other.
BrowserCommand command_of(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      return BrowserCommand::go_back;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      return BrowserCommand::go_forward;
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      return BrowserCommand::reload;
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      return BrowserCommand::stop;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return BrowserCommand::inspect;
    default:
      return BrowserCommand::other;
  }
}

}  // namespace

struct Window::Native {
  // The pointer press that a window drag is started from. The position is relative to the
  // toplevel, because the gesture sits on it and not on the webview.
  struct Press {
    GdkDevice* device = nullptr;
    guint button = 0;
    double x = 0;
    double y = 0;
    guint32 time = 0;
  };

  // A load waiting for its cookie to be stored.
  struct CookieLoad {
    // Weak, so that a request still under way does not keep the holder alive. An expired pointer
    // and a null inside it both mean that the window is gone.
    std::weak_ptr<Window*> window;
    std::string url;
    // The value of program_loads when the load was asked for; a different count at the callback
    // means that a later load has replaced it.
    std::uint64_t load = 0;
    std::string domain;  // for the log; the cookie's value never goes there
  };

  // Each takes the Window as its data.
  static void on_cookie_stored(GObject* manager, GAsyncResult* result, gpointer load);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static void on_pressed(GtkGestureClick* gesture, int n_press, double x, double y, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                            gpointer self);
  // Leaves out the entries of a web browser's own controls.
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, WebKitHitTestResult* hit,
                                  gpointer self);

  GtkWindow* window = nullptr;
  // Released after the window is destroyed, the gesture first.
  GObjectRef<WebKitWebView> webview;
  GObjectRef<WebKitUserContentManager> content_manager;
  GObjectRef<GtkGesture> presses;
  // Overwritten by each press. A null device means that there has been none yet, and
  // start_dragging then refuses.
  Press last_press;
  std::unique_ptr<NavigationGuard> navigation;
  // Counts the program's loads, so that a load waiting for its cookie does not override a later one.
  std::uint64_t program_loads = 0;
  // The address of a load waiting for its cookie: uri() already names it, as it names a load under way.
  std::string cookie_load_uri;
};

// Sets up the scripts, the message channel and the signal handlers before the first load, which
// comes last so that the first document already finds all of them in place.
Result<std::unique_ptr<Window>> Window::create(const WindowOptions& options, WindowServices services) {
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<Window> self(new Window());
  self->native_ = std::make_unique<Native>();
  self->label_ = options.label;
  self->services_ = std::move(services);
  // The address stays right after the return, since moving the unique_ptr does not move the Window
  // it points to.
  self->alive_ = std::make_shared<Window*>(self.get());

  // Both halves of the bridge go into top frames only; the privileged half into its own world, which is
  // also the only world that sees the message channel.
  self->native_->content_manager.reset(webkit_user_content_manager_new());
  webkit_user_content_manager_register_script_message_handler_with_reply(self->native_->content_manager.get(),
                                                                         kBridgeChannel, kBridgeWorld);
  WebKitUserScript* privileged =
      webkit_user_script_new_for_world(kPrivilegedBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  WebKitUserScript* page = webkit_user_script_new(kPageBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(self->native_->content_manager.get(), privileged);
  webkit_user_content_manager_add_script(self->native_->content_manager.get(), page);
  // The content manager holds its own references to the scripts, so the ones from their creation
  // are given back here.
  webkit_user_script_unref(privileged);
  webkit_user_script_unref(page);
  // The detail after the double colon selects the channel and must equal the name registered
  // above; under another name the handler would not be called for the page's messages.
  g_signal_connect(self->native_->content_manager.get(), "script-message-with-reply-received::quillory",
                   G_CALLBACK(&Native::on_script_message), self.get());

  // A new widget's reference is floating; sunk, it is the one the holder keeps.
  gpointer webview = g_object_new(WEBKIT_TYPE_WEB_VIEW,                                          //
                                  "web-context", self->services_.web_context,                    //
                                  "network-session", self->services_.network_session,            //
                                  "user-content-manager", self->native_->content_manager.get(),  //
                                  nullptr);
  self->native_->webview.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(webview)));
  g_signal_connect(self->native_->webview.get(), "load-changed", G_CALLBACK(&Native::on_load_changed), self.get());
  g_signal_connect(self->native_->webview.get(), "web-process-terminated",
                   G_CALLBACK(&Native::on_web_process_terminated), self.get());
  g_signal_connect(self->native_->webview.get(), "context-menu", G_CALLBACK(&Native::on_context_menu), self.get());
  // A side without a minimum is passed as -1, which leaves it to the widget: 640 and 0 become a
  // request of 640 by -1.
  if (options.min_width > 0 || options.min_height > 0) {
    // The webview is the whole content, so its smallest size is the window's smallest content size.
    gtk_widget_set_size_request(GTK_WIDGET(self->native_->webview.get()),
                                options.min_width > 0 ? options.min_width : -1,
                                options.min_height > 0 ? options.min_height : -1);
  }

  // GTK owns the toplevel; it stays valid until its destroy signal, which this object watches.
  self->native_->window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(self->native_->window, options.title.c_str());
  if (!options.icon_name.empty()) gtk_window_set_icon_name(self->native_->window, options.icon_name.c_str());
  gtk_window_set_default_size(self->native_->window, options.width, options.height);
  gtk_window_set_child(self->native_->window, GTK_WIDGET(self->native_->webview.get()));
  g_signal_connect(self->native_->window, "destroy", G_CALLBACK(&Native::on_destroy), self.get());

  // Window drags need the press that started them; watch presses before the webview sees them, without
  // ever claiming them.
  self->native_->presses.reset(GTK_GESTURE(g_object_ref(gtk_gesture_click_new())));
  // Button 0 means every button; without this the gesture would report the primary one only.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(self->native_->presses.get()), 0);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(self->native_->presses.get()), GTK_PHASE_CAPTURE);
  g_signal_connect(self->native_->presses.get(), "pressed", G_CALLBACK(&Native::on_pressed), self.get());
  // The widget takes over one reference to the gesture. The extra one taken above belongs to the
  // holder, so the destructor can still disconnect from it after the toplevel is gone.
  gtk_widget_add_controller(GTK_WIDGET(self->native_->window), GTK_EVENT_CONTROLLER(self->native_->presses.get()));

  self->native_->navigation =
      std::make_unique<NavigationGuard>(self->native_->webview.get(), self->label_, self->services_.navigation);
  self->native_->navigation->load(page_address(options.page));
  return Result<std::unique_ptr<Window>>(std::move(self));
}

// Borrowed from GTK, which owns the toplevel: use it only until the window is destroyed.
GtkWindow* Window::gtk_window() const { return native_->window; }

WebKitWebView* Window::webview() const { return native_->webview.get(); }

// Takes the links to this object apart before the toplevel goes, so that no callback reaches a
// half-destroyed Window.
Window::~Window() {
  *alive_ = nullptr;
  // The guard works on the webview it was given, so it goes while that webview still exists.
  native_->navigation.reset();
  // These objects are reference-counted and may outlive this one; a handler left connected would
  // be called with a dangling pointer.
  g_signal_handlers_disconnect_by_data(native_->content_manager.get(), this);
  g_signal_handlers_disconnect_by_data(native_->webview.get(), this);
  g_signal_handlers_disconnect_by_data(native_->presses.get(), this);
  // When the user has closed the window, the toplevel is already gone and must not be touched.
  // Otherwise its handler is removed first, so that a window closed by the program is not reported
  // through on_destroyed.
  if (!destroyed_) {
    g_signal_handlers_disconnect_by_data(native_->window, this);
    gtk_window_destroy(native_->window);
  }
}

// A load waiting for its cookie comes first, since WebKit does not know of it yet. WebKit gives
// null before anything was loaded, which becomes an empty string.
std::string Window::uri() const {
  if (!native_->cookie_load_uri.empty()) return native_->cookie_load_uri;
  const char* current = webkit_web_view_get_uri(native_->webview.get());
  return current != nullptr ? current : "";
}

Status Window::navigate(std::string_view url) {
  if (destroyed_) return fail("the window is closed");
  // Makes a load still waiting for its cookie outdated. If that one took number 1, the count is
  // now 2, and on_cookie_stored returns without loading.
  ++native_->program_loads;
  // The outdated callback returns before it would clear this, so uri() would go on naming the
  // abandoned address.
  native_->cookie_load_uri.clear();
  native_->navigation->load(url);
  return {};
}

// Success means only that the cookie was handed to the store. The load starts in on_cookie_stored,
// and a failure to store shows up in the log alone.
Status Window::navigate_with_cookie(std::string_view url, SessionCookie cookie) {
  if (destroyed_) return fail("the window is closed");
  // Taken from the webview's own network session, so that the cookie lands in the store its
  // requests are sent from.
  WebKitCookieManager* cookies =
      webkit_network_session_get_cookie_manager(webkit_web_view_get_network_session(native_->webview.get()));
  // A max-age of -1: a session cookie, which the store never writes to disk.
  SoupCookie* made =
      soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(), cookie.path.c_str(), -1);
  soup_cookie_set_http_only(made, TRUE);
  soup_cookie_set_same_site_policy(made, SOUP_SAME_SITE_POLICY_STRICT);
  // A plain pointer, because the C callback can carry nothing else; on_cookie_stored takes
  // ownership of it. The count is raised here as well, so a second call with a cookie replaces the
  // first.
  auto* load = new Native::CookieLoad{
      .window = alive_, .url = std::string(url), .load = ++native_->program_loads, .domain = cookie.domain};
  native_->cookie_load_uri = load->url;
  webkit_cookie_manager_add_cookie(cookies, made, nullptr, &Native::on_cookie_stored, load);
  soup_cookie_free(made);
  return {};
}

void Window::Native::on_cookie_stored(GObject* manager, GAsyncResult* result, gpointer data) {
  // Owns the load from here on, so every return below frees it.
  const std::unique_ptr<CookieLoad> load(static_cast<CookieLoad*>(data));
  GError* error = nullptr;
  const bool stored = webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(manager), result, &error) != FALSE;
  // Copied before the error that holds the text is freed.
  const std::string reason = error != nullptr ? error->message : "";
  if (error != nullptr) g_error_free(error);
  const auto owner = load->window.lock();
  // Closed meanwhile, or sent elsewhere since: this load is no longer wanted.
  if (!owner || *owner == nullptr) return;
  Window& window = **owner;
  // The Window may outlive its toplevel, so being alive is not enough: the toplevel must still be
  // there and this must be the latest load.
  if (window.destroyed_ || window.native_->program_loads != load->load) return;
  // Loaded all the same: the page then says itself what it makes of a request without the cookie.
  if (!stored)
    logs::shell().warn("window {} could not store its cookie for {}: {}", window.label_, load->domain, reason);
  // From here on uri() takes the address from the webview again.
  window.native_->cookie_load_uri.clear();
  window.native_->navigation->load(load->url);
}

// The event and the origin travel as named arguments of the script, not as part of its text, so
// they need no quoting. The origin goes along because another document may be shown by the time
// the script runs.
void Window::deliver_event(const std::string& encoded_event, const std::string& origin) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "detail", "s", encoded_event.c_str());
  g_variant_dict_insert(&arguments, "origin", "s", origin.c_str());
  // The length of -1 means a null-terminated body. The call consumes the floating dictionary, and
  // without a callback neither a result nor a script error comes back.
  webkit_web_view_call_async_javascript_function(native_->webview.get(), kDeliverEventBody, -1,
                                                 g_variant_dict_end(&arguments), kBridgeWorld, nullptr, nullptr,
                                                 nullptr, nullptr);
}

void Window::unminimize() { gtk_window_unminimize(native_->window); }

void Window::show() { gtk_widget_set_visible(GTK_WIDGET(native_->window), TRUE); }

// An empty token leaves the startup id alone. The view is copied into a string because GTK needs a
// terminating null, which a string_view does not promise.
void Window::present(std::string_view activation_token) {
  // The token must be in place before the request that maps or raises the window.
  if (!activation_token.empty()) gtk_window_set_startup_id(native_->window, std::string(activation_token).c_str());
  gtk_window_present(native_->window);
}

// Hands the last press to the desktop, which then moves the window itself until the button is
// released.
Status Window::start_dragging() {
  if (native_->last_press.device == nullptr) return fail("start dragging: no pointer press in the window");
  // There is no surface until the toplevel has been realized.
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(native_->window));
  if (surface == nullptr || !GDK_IS_TOPLEVEL(surface)) return fail("start dragging: the window is not shown");
  double dx = 0;
  double dy = 0;
  // The press was recorded in the window's coordinates, while the move wants those of the surface,
  // which may also hold a shadow around the window. With an offset of 20 by 20, a press at 100, 40
  // is passed on as 120, 60.
  gtk_native_get_surface_transform(GTK_NATIVE(native_->window), &dx, &dy);
  gdk_toplevel_begin_move(GDK_TOPLEVEL(surface), native_->last_press.device,
                          static_cast<int>(native_->last_press.button), native_->last_press.x + dx,
                          native_->last_press.y + dy, native_->last_press.time);
  return {};
}

void Window::toggle_maximize() {
  if (gtk_window_is_maximized(native_->window)) {
    gtk_window_unmaximize(native_->window);
  } else {
    gtk_window_maximize(native_->window);
  }
}

std::string Window::title() const {
  const char* title = gtk_window_get_title(native_->window);
  return title != nullptr ? title : "";
}

// The webview fills the content area, so its size leaves out the title bar. GTK measures in
// logical pixels already; before the first layout both sides are 0.
InnerSize Window::inner_size() const {
  return {.width = gtk_widget_get_width(GTK_WIDGET(native_->webview.get())),
          .height = gtk_widget_get_height(GTK_WIDGET(native_->webview.get()))};
}

// GTK gives a whole number here, so a desktop scale of 1.5 is reported as 2.
double Window::scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(native_->window)); }

bool Window::is_maximized() const { return gtk_window_is_maximized(native_->window); }

// GtkWindow has no query for this, so the state is read from the surface; a window without one
// counts as not minimised.
bool Window::is_minimized() const {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(native_->window));
  return surface != nullptr && GDK_IS_TOPLEVEL(surface) &&
         (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
}

bool Window::is_fullscreen() const { return gtk_window_is_fullscreen(native_->window); }

bool Window::is_focused() const { return gtk_window_is_active(native_->window); }

// Tells whether the window is set to be shown, so a minimised one still counts as visible.
bool Window::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(native_->window)); }

void Window::Native::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<Window*>(data);
  // Earlier events still belong to the old document, and the finished event is too late: the new
  // page's scripts may have added listeners by then, which would be lost.
  if (event == WEBKIT_LOAD_COMMITTED) {
    self->document_committed(self->uri());
  }
}

gboolean Window::Native::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                           gpointer data) {
  auto* self = static_cast<Window*>(data);
  char* text = jsc_value_to_string(value);
  const std::string message = text != nullptr ? text : "";
  g_free(text);
  // The holder keeps the webview after the toplevel is destroyed, so a message can still arrive
  // then. It gets an encoded failure, and the page is not left waiting.
  const std::string answer =
      self->destroyed_ ? encode_failure("the window is closed") : self->services_.on_bridge_message(*self, message);
  // The reply is made in the JavaScript context that the message came from.
  const GObjectRef<JSCValue> reply_value(jsc_value_new_string(jsc_value_get_context(value), answer.c_str()));
  webkit_script_message_reply_return_value(reply, reply_value.get());
  // TRUE tells WebKit that the message is being answered here.
  return TRUE;
}

// Device, button and time belong to the event being handled, so they are copied now for a drag
// that the page asks for later.
void Window::Native::on_pressed(GtkGestureClick* gesture, int, double x, double y, gpointer data) {
  auto* self = static_cast<Window*>(data);
  auto* controller = GTK_EVENT_CONTROLLER(gesture);
  self->native_->last_press = Press{
      .device = gtk_event_controller_get_current_event_device(controller),
      .button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture)),
      .x = x,
      .y = y,
      .time = gtk_event_controller_get_current_event_time(controller),
  };
}

void Window::Native::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<Window*>(data);
  // GTK may emit destroy more than once; the owner hears of it once. The mark is set before the
  // owner is called, so a navigate from there fails and the destructor leaves the toplevel alone.
  if (self->destroyed_) return;
  self->destroyed_ = true;
  if (self->services_.on_destroyed) self->services_.on_destroyed(*self);
}

gboolean Window::Native::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
  std::vector<WebKitContextMenuItem*> items;
  std::vector<MenuEntry> entries;
  // Both lists are filled in the same order, so a position in entries is also the position of its
  // item.
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    items.push_back(entry);
    entries.push_back({.command = command_of(webkit_context_menu_item_get_stock_action(entry)),
                       .separator = webkit_context_menu_item_is_separator(entry) != FALSE});
  }
  // Removal goes by pointer and not by position: with 0 and 1 to leave out, items[1] is still the
  // right entry after the first removal has shifted the menu.
  for (const std::size_t at : entries_left_out(entries)) webkit_context_menu_remove(menu, items[at]);
  // A menu with nothing left is not shown at all.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

gboolean Window::Native::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                                   gpointer data) {
  auto* self = static_cast<Window*>(data);
  // WebKit's reasons other than a crash share one wording in the log.
  logs::shell().warn("the web process of window {} ended ({})", self->label_,
                     reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ended by the system");
  return FALSE;
}

}  // namespace quillory::shell
