#pragma once
// One native window holding one webview, behind the same interface on every platform: a GTK window with a
// WebKitGTK webview on Linux, a Win32 window hosting a WebView2 controller on Windows. Lives on the
// user-interface thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "shell/assets.h"
#include "shell/webview_failure.h"

struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2ContextMenuRequestedEventArgs;
struct ICoreWebView2ContentLoadingEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2SourceChangedEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
#else
#include "shell/native_handles.h"
#endif

#include "base/result.h"
#include "shell/navigation_handoff.h"
#include "shell/navigation_policy.h"
#include "shell/page_access.h"

namespace quillory::shell {

struct WindowOptions {
  std::string label;
  std::string title;
  int width = 800;  // initial content size, in logical pixels
  int height = 600;
  int min_width = 0;  // smallest content size; 0 leaves it to the content
  int min_height = 0;
  std::string page;       // an embedded page ("index.html") or a full URL
  std::string icon_name;  // from the icon theme, as installed beside the desktop entry; empty for none
};

// A cookie that a window puts in its webview's store before it loads an address: for the session only
// (never written to disk), sent only with requests (scripts cannot read it), and only with requests from
// the same site, so that no other site's page can make the webview send it.
struct SessionCookie {
  std::string name;
  std::string value;
  std::string domain;  // the host it goes to, exactly ("127.0.0.1")
  std::string path = "/";
};

// The address a page option is loaded from: embedded pages live under the shell's own origin.
std::string page_address(std::string_view page);

// Where a window's navigations may go.
struct NavigationRules {
  AccessPolicy own_pages;
  UriOpener open_externally;
};

#ifdef _WIN32
class WebView2Host;
#else
class NavigationGuard;
#endif

// What a window needs from the application that owns it.
struct WindowServices {
#ifdef _WIN32
  // The WebView2 environment the window's webview is made in; shared by every window.
  std::shared_ptr<WebView2Host> webview_host;
  // The pages the window serves under the shell's own origin.
  std::shared_ptr<const AssetTable> assets;
#else
  WebKitWebContext* web_context = nullptr;
  WebKitNetworkSession* network_session = nullptr;
#endif
  // A bridge message from the window's top frame; the result is the encoded answer.
  std::function<std::string(class Window& window, std::string_view text)> on_bridge_message;
  // The native window is being destroyed (the user closed it).
  std::function<void(class Window& window)> on_destroyed;
#ifdef _WIN32
  // The window cannot have its webview after all (made asynchronously, or lost with its browser process);
  // `reason` says why. The window is hidden by then and shows nothing more.
  std::function<void(class Window& window, const WebViewFailure& failure)> on_webview_failed;
#endif
  NavigationRules navigation;
};

struct InnerSize {
  int width = 0;
  int height = 0;
};

class Window {
 public:
  static Result<std::unique_ptr<Window>> create(const WindowOptions& options, WindowServices services);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
#ifdef _WIN32
  HWND hwnd() const { return hwnd_; }
#else
  GtkWindow* gtk_window() const;
  WebKitWebView* webview() const;
#endif

  // The main frame's address now: during a navigation already the new one.
  std::string uri() const;
  // The address of the document that is actually shown, set when a navigation commits.
  const std::string& committed_uri() const { return committed_uri_; }

  // Asks the webview to load the address; does not wait for it.
  Status navigate(std::string_view url);
  // The same once the cookie is in the webview's store, replacing one of the same name, domain and path:
  // the load never goes out without it. Where the webview is made anew after its browser process ended
  // (Windows), which forgets session cookies, the window puts the cookie in again before it loads.
  Status navigate_with_cookie(std::string_view url, SessionCookie cookie);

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

  // What pages may read of their window.
  std::string title() const;
  InnerSize inner_size() const;  // the content area, in logical pixels
  double scale_factor() const;   // physical pixels per logical pixel
  bool is_maximized() const;
  bool is_minimized() const;
  bool is_fullscreen() const;
  bool is_focused() const;
  bool is_visible() const;

 private:
  Window() = default;
  // A new document is shown: it starts without listeners.
  void document_committed(std::string uri);

  std::string label_;
  WindowServices services_;
  std::string committed_uri_;
  std::multimap<std::string, std::uint64_t, std::less<>> listeners_;
  std::uint64_t last_listener_id_ = 0;
  bool destroyed_ = false;
  std::shared_ptr<Window*> alive_;  // cleared when the window goes; late callbacks check it

#ifdef _WIN32
  struct WebView;  // the WebView2 controller and its event registrations, once they exist
  static LRESULT CALLBACK window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  // Asks the shared environment for a controller in this window; webview_ready or webview_failed follows.
  void make_webview();
  std::expected<void, WebViewFailure> webview_ready(ICoreWebView2Controller* controller);
  void webview_failed(const WebViewFailure& failure);
  // The browser process ended: the webview is made once more, on the page it showed.
  void webview_lost();
  void fit_webview() const;
  void follow_system_color_scheme();
  void answer_page_message(const std::string& source, const std::string& text);
  NavigationVerdict judge_navigation(const std::string& target, NavigationCause cause) const;
  // Carries out the verdict once the webview's event handler has returned: the user's program for an
  // address may show its own dialogs, which must not run inside the runtime's callback.
  void send_away_later(std::string target, NavigationVerdict verdict);
  void send_away_pending();

  // The webview's events, as the GTK window has its on_* callbacks.
  HRESULT on_web_resource_requested(ICoreWebView2* sender, ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_web_message_received(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_navigation_starting(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_source_changed(ICoreWebView2* sender, ICoreWebView2SourceChangedEventArgs* args);
  HRESULT on_content_loading(ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs* args);
  HRESULT on_navigation_completed(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT on_new_window_requested(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_context_menu_requested(ICoreWebView2* sender, ICoreWebView2ContextMenuRequestedEventArgs* args);
  HRESULT on_process_failed(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args);

  HWND hwnd_ = nullptr;
  InnerSize min_size_;
  bool dark_ = false;  // the system prefers dark windows; read at creation and when the setting changes
  std::unique_ptr<WebView> webview_;
  bool remade_ = false;  // the webview has been made again once, after its browser process ended
  // Where the window is and is going. WebView2 names a navigation's address only in its events, so the
  // window keeps track itself; with committed_uri_ (set by document_committed, from on_content_loading,
  // and by on_source_changed for a jump within the document) these are:
  // - requested_uri_: the address to load once the webview exists. Set by create, navigate and
  //   webview_lost while there is none; read and cleared by webview_ready, which loads it.
  // - heading_uri_: where the top frame is going while a navigation is under way. Set by navigate and by
  //   on_navigation_starting for a load it lets through; cleared by on_navigation_completed; read by uri(),
  //   which the bridge and the events judge the page by.
  // - program_load_: the address the program asked for last. Set by create, navigate and webview_lost;
  //   read by on_navigation_starting, which takes a navigation to it as the program's own.
  std::string requested_uri_;
  std::string heading_uri_;
  std::string program_load_;
  // Addresses the webview's events sent away, waiting for send_away_pending.
  std::vector<std::pair<std::string, NavigationVerdict>> pending_send_aways_;
  // The cookie of navigate_with_cookie, for every webview made from then on.
  std::optional<SessionCookie> cookie_;
  Status store_cookie() const;
#else
  struct Native;  // the GTK window, its webview, their signal handlers and what they keep track of
  std::unique_ptr<Native> native_;
#endif
};

}  // namespace quillory::shell
