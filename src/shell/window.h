#pragma once
// One native window holding one webview. Lives on the user-interface thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "base/result.h"
#include "shell/gobject_ref.h"
#include "shell/navigation_guard.h"

namespace quillory::shell {

struct WindowOptions {
  std::string label;
  std::string title;
  int width = 800;   // initial content size
  int height = 600;
  int min_width = 0;  // smallest content size; 0 leaves it to the content
  int min_height = 0;
  std::string page;  // an embedded page ("index.html") or a full URL
  std::string icon_name;  // from the icon theme, as installed beside the desktop entry; empty for none
};

// The address a page option is loaded from: embedded pages live under quillory://localhost/.
std::string page_address(std::string_view page);

// What a window needs from the application that owns it.
struct WindowServices {
  WebKitWebContext* web_context = nullptr;
  WebKitNetworkSession* network_session = nullptr;
  // A bridge message from the window's top frame; the result is the encoded answer.
  std::function<std::string(class Window& window, std::string_view text)> on_bridge_message;
  // The native window is being destroyed (the user closed it).
  std::function<void(class Window& window)> on_destroyed;
  // Where the window's navigations may go.
  NavigationRules navigation;
};

class Window {
 public:
  static std::unique_ptr<Window> create(const WindowOptions& options, WindowServices services);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* webview() const { return webview_.get(); }

  // The main frame's address now: during a navigation already the new one.
  std::string uri() const;
  // The address of the document that is actually shown, set when a navigation commits.
  const std::string& committed_uri() const { return committed_uri_; }

  // Asks the webview to load the address; does not wait for it.
  Status navigate(std::string_view url);

  // Event listeners of the current document; a new document starts without any.
  std::uint64_t add_listener(std::string event);
  void remove_listener(std::string_view event, std::uint64_t id);
  bool listens_to(std::string_view event) const;

  // Runs the bridge's event delivery in the page, if it still shows a document of `origin`.
  void deliver_event(const std::string& encoded_event, const std::string& origin);

  // Brings the window back: out of the minimised state, visible, then focused and in front. The activation
  // token (startup notification id) that another process handed over, if any, lets the desktop give the
  // focus away from that process even on Wayland or with focus-stealing prevention.
  void unminimize();
  void show();
  void present(std::string_view activation_token = {});

  // Moves the window with the pointer from the last button press inside it.
  Status start_dragging();
  void toggle_maximize();

 private:
  Window() = default;

  struct Press {
    GdkDevice* device = nullptr;
    guint button = 0;
    double x = 0;
    double y = 0;
    guint32 time = 0;
  };

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static void on_pressed(GtkGestureClick* gesture, int n_press, double x, double y, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);

  std::string label_;
  WindowServices services_;
  GtkWindow* window_ = nullptr;
  // Released after the window is destroyed, the gesture first.
  GObjectRef<WebKitWebView> webview_;
  GObjectRef<WebKitUserContentManager> content_manager_;
  GObjectRef<GtkGesture> presses_;
  std::string committed_uri_;
  std::multimap<std::string, std::uint64_t, std::less<>> listeners_;
  std::uint64_t last_listener_id_ = 0;
  Press last_press_;
  std::unique_ptr<NavigationGuard> navigation_;
  bool destroyed_ = false;
};

}  // namespace quillory::shell
