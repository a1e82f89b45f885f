#include "shell/window.h"

#include <dwmapi.h>
#include <shlwapi.h>

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/url.h"
#include "base/win32.h"
#include "shell/bridge_protocol.h"
#include "shell/bridge_scripts.h"
#include "shell/navigation_handoff.h"
#include "shell/webview2_host.h"
#include "shell/window_placement.h"

namespace quillory::shell {
namespace {

constexpr const wchar_t* kWindowClass = L"QuilloryWindow";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
// The executable's icon group; the resource script gives it this number.
constexpr WORD kIconResource = 1;
// Dark window frames, by the attribute's number: older SDK headers lack its name. Windows 10 before its
// 20H1 release knows the attribute only under the number before.
constexpr DWORD kUseImmersiveDarkMode = 20;
constexpr DWORD kUseImmersiveDarkModeBefore20H1 = 19;
// What the window shows in dark mode before its page has drawn: the launcher page's own dark background,
// so that no white flashes up first.
constexpr COLORREF kDarkBackground = RGB(0x0a, 0x0a, 0x0b);
constexpr UINT kDefaultDpi = 96;
// The window's own messages: addresses to send away (see send_away_later), and a webview whose browser
// process ended.
constexpr UINT kSendAwayPending = WM_APP + 1;
constexpr UINT kWebViewLost = WM_APP + 2;

// Registers a member function of the window for one of the webview's events, as long as the webview
// lives; `add` is the add_… method of `Source` (the webview, or a later version of its interface), whose
// parameter names the handler interface, and `iid` that interface's id.
template <class Source, class Interface, class Args>
void listen(Source* source, HRESULT (STDMETHODCALLTYPE Source::*add)(Interface*, EventRegistrationToken*),
            const IID& iid, Window* window, HRESULT (Window::*handler)(ICoreWebView2*, Args*)) {
  EventRegistrationToken token{};
  (source->*add)(
      Handler<Interface, ICoreWebView2*, Args*>::make(
          iid, [window, handler](ICoreWebView2* sender, Args* args) { return (window->*handler)(sender, args); })
          .Get(),
      &token);
}

// One of the runtime's later interfaces on an object, if the runtime has it.
template <class Later, class Object>
ComPtr<Later> later_interface(Object* object, const IID& iid) {
  ComPtr<Later> later;
  if (FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(later.GetAddressOf())))) later.Reset();
  return later;
}

// A string the runtime hands out, in UTF-8; the runtime's copy is freed.
std::string take_string(LPWSTR text) {
  if (text == nullptr) return {};
  std::string narrow = win32::to_utf8(text);
  ::CoTaskMemFree(text);
  return narrow;
}

std::string source_of(ICoreWebView2* webview) {
  LPWSTR source = nullptr;
  if (FAILED(webview->get_Source(&source))) return {};
  return take_string(source);
}

// Answers a request to the shell's own origin from the embedded assets, as the GTK shell's scheme does.
void serve_asset(const AssetTable* assets, ICoreWebView2Environment* environment,
                 ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(&raw))) return;
  const auto url = parse_url(take_string(raw));
  const auto path =
      url && assets != nullptr
          ? resolve_asset_path(url->path, [&](std::string_view candidate) { return assets->contains(candidate); })
          : std::nullopt;
  const auto bytes = path ? assets->lookup(*path) : std::nullopt;
  ComPtr<IStream> stream;
  std::wstring headers;
  if (bytes) {
    stream.Attach(::SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes->data()), static_cast<UINT>(bytes->size())));
    headers = win32::to_wide(fmt::format("Content-Type: {}", mime_type_for(*path)));
  }
  ComPtr<ICoreWebView2WebResourceResponse> response;
  environment->CreateWebResourceResponse(stream.Get(), bytes ? 200 : 404, bytes ? L"OK" : L"Not Found", headers.c_str(),
                                         &response);
  args->put_Response(response.Get());
}

// A step back or forward through the history. Runtimes before the navigation kind existed cannot say;
// their steps are judged as the page's own navigations.
bool through_history(ICoreWebView2NavigationStartingEventArgs* args) {
  const auto kind_of =
      later_interface<ICoreWebView2NavigationStartingEventArgs3>(args, IID_ICoreWebView2NavigationStartingEventArgs3);
  COREWEBVIEW2_NAVIGATION_KIND kind{};
  return kind_of && SUCCEEDED(kind_of->get_NavigationKind(&kind)) &&
         kind == COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD;
}

// The runtime names its menu entries after their English labels, in lower camel case.
BrowserCommand command_named(std::string_view name) {
  static constexpr std::pair<std::string_view, BrowserCommand> kCommands[] = {
      {"back", BrowserCommand::go_back},
      {"forward", BrowserCommand::go_forward},
      {"reload", BrowserCommand::reload},
      {"stop", BrowserCommand::stop},
      {"saveAs", BrowserCommand::save_page},
      {"print", BrowserCommand::print_page},
      {"createQrCode", BrowserCommand::share_page},
      {"share", BrowserCommand::share_page},
      {"inspectElement", BrowserCommand::inspect},
      {"inspect", BrowserCommand::inspect},
  };
  for (const auto& [known, command] : kCommands) {
    if (known == name) return command;
  }
  return BrowserCommand::other;
}

// The webview's settings that make it an application window rather than a browser: no browser keys (find,
// print, reload, zoom, the developer tools, Back and Forward) and no swiping through the history.
void settle_browser_controls(ICoreWebView2* webview) {
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(webview->get_Settings(&settings))) return;
  if (auto keys = later_interface<ICoreWebView2Settings3>(settings.Get(), IID_ICoreWebView2Settings3)) {
    keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
  if (auto swipes = later_interface<ICoreWebView2Settings6>(settings.Get(), IID_ICoreWebView2Settings6)) {
    swipes->put_IsSwipeNavigationEnabled(FALSE);
  }
}

bool system_prefers_dark() {
  DWORD light = 1;
  DWORD size = sizeof(light);
  const LSTATUS read =
      ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return read == ERROR_SUCCESS && light == 0;
}

// The webview's colour where its page has drawn nothing yet; pages follow the system's setting by
// themselves.
void set_default_background(ICoreWebView2Controller* controller, bool dark) {
  const auto background = later_interface<ICoreWebView2Controller2>(controller, IID_ICoreWebView2Controller2);
  if (!background) return;
  const COLORREF color = dark ? kDarkBackground : RGB(0xff, 0xff, 0xff);
  background->put_DefaultBackgroundColor(
      COREWEBVIEW2_COLOR{.A = 0xff, .R = GetRValue(color), .G = GetGValue(color), .B = GetBValue(color)});
}

// Where a window with content of the logical sizes goes on the monitor, at the DPI.
WindowPlacement placement(InnerSize content, InnerSize min_content, HMONITOR monitor, UINT dpi) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  ::GetMonitorInfoW(monitor, &info);
  const RECT& work = info.rcWork;
  RECT frame{0, 0, 0, 0};
  ::AdjustWindowRectExForDpi(&frame, kStyle, FALSE, 0, dpi);
  return place_window(
      {.x = work.left, .y = work.top, .width = work.right - work.left, .height = work.bottom - work.top},
      {.width = frame.right - frame.left, .height = frame.bottom - frame.top},
      {.width = content.width, .height = content.height}, {.width = min_content.width, .height = min_content.height},
      static_cast<double>(dpi) / kDefaultDpi);
}

}  // namespace

struct Window::WebView {
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
  ComPtr<ICoreWebView2Environment> environment;
};

Result<std::unique_ptr<Window>> Window::create(const WindowOptions& options, WindowServices services) {
  static const bool registered = [] {
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &Window::window_procedure;
    window_class.hInstance = instance;
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = kWindowClass;
    window_class.hIcon = static_cast<HICON>(
        ::LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
    return ::RegisterClassExW(&window_class) != 0;
  }();
  if (!registered) return fail("register the window class: " + win32::last_error_text());

  std::unique_ptr<Window> self(new Window());
  self->label_ = options.label;
  self->services_ = std::move(services);
  self->min_size_ = {.width = options.min_width, .height = options.min_height};
  self->alive_ = std::make_shared<Window*>(self.get());

  // Sizes are logical pixels; the window opens centred on the primary monitor, at its scale, and follows
  // the monitor it is moved to (per-monitor DPI awareness, declared in the program's manifest).
  const WindowPlacement placed =
      placement({.width = options.width, .height = options.height}, self->min_size_,
                ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), ::GetDpiForSystem());
  const HWND hwnd = ::CreateWindowExW(0, kWindowClass, win32::to_wide(options.title).c_str(), kStyle, placed.outer.x,
                                      placed.outer.y, placed.outer.width, placed.outer.height, nullptr, nullptr,
                                      ::GetModuleHandleW(nullptr), self.get());
  if (hwnd == nullptr) return fail("create the window: " + win32::last_error_text());
  self->follow_system_color_scheme();

  self->requested_uri_ = page_address(options.page);
  self->heading_uri_ = self->requested_uri_;
  self->program_load_ = self->requested_uri_;
  self->make_webview();
  return Result<std::unique_ptr<Window>>(std::move(self));
}

void Window::make_webview() {
  std::weak_ptr<Window*> alive = alive_;
  services_.webview_host->create_controller(hwnd_, [alive](Result<ComPtr<ICoreWebView2Controller>> controller) {
    const auto owner = alive.lock();
    // A window closed meanwhile gets no webview.
    const bool gone = !owner || *owner == nullptr || (*owner)->destroyed_;
    if (!controller) {
      if (!gone) (*owner)->webview_failed({.kind = WebViewFailureKind::other, .text = controller.error()});
      return;
    }
    if (gone) {
      (*controller)->Close();
      return;
    }
    Window& window = **owner;
    if (auto ready = window.webview_ready(controller->Get()); !ready) {
      (*controller)->Close();
      window.webview_failed(ready.error());
    }
  });
}

void Window::webview_failed(const WebViewFailure& failure) {
  logs::shell().error("window {} has no webview: {}", label_, failure.text);
  // No blank window stays up while the user reads why.
  ::ShowWindow(hwnd_, SW_HIDE);
  if (services_.on_webview_failed) services_.on_webview_failed(*this, failure);
}

void Window::webview_lost() {
  if (!webview_ || destroyed_) return;
  webview_->controller->Close();
  webview_.reset();
  if (remade_) {
    webview_failed({.kind = WebViewFailureKind::other,
                    .text = "the WebView2 browser process ended again after the window's webview was made anew"});
    return;
  }
  remade_ = true;
  logs::shell().warn("window {} makes its webview anew: its browser process ended", label_);
  // The page that was shown comes back, as if the program asked for it again.
  const std::string shown = !committed_uri_.empty() ? committed_uri_ : program_load_;
  requested_uri_ = shown;
  heading_uri_ = shown;
  program_load_ = shown;
  services_.webview_host->environment_lost();
  make_webview();
}

Window::~Window() {
  *alive_ = nullptr;
  if (webview_) webview_->controller->Close();
  webview_.reset();
  if (!destroyed_ && hwnd_ != nullptr) {
    ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd_);
  }
}

std::expected<void, WebViewFailure> Window::webview_ready(ICoreWebView2Controller* controller) {
  auto view = std::make_unique<WebView>();
  view->controller = controller;
  if (FAILED(controller->get_CoreWebView2(&view->webview))) {
    return std::unexpected(WebViewFailure{.kind = WebViewFailureKind::other, .text = "the controller has no webview"});
  }
  const auto webview_2 = later_interface<ICoreWebView2_2>(view->webview.Get(), IID_ICoreWebView2_2);
  if (!webview_2 || FAILED(webview_2->get_Environment(&view->environment))) {
    return std::unexpected(
        WebViewFailure{.kind = WebViewFailureKind::runtime_too_old, .text = std::string(kWebView2RuntimeTooOld)});
  }
  ICoreWebView2* webview = view->webview.Get();
  set_default_background(controller, dark_);
  settle_browser_controls(webview);

  // Both halves of the bridge, in every document; they act in top frames only.
  webview->AddScriptToExecuteOnDocumentCreated(win32::to_wide(kPageBridgeScript).c_str(), nullptr);
  webview->AddScriptToExecuteOnDocumentCreated(win32::to_wide(kWebView2ChannelScript).c_str(), nullptr);

  // The embedded pages: every request to the shell's own origin is answered here, from the resources.
  const std::wstring own_pages = win32::to_wide(fmt::format("{}://{}/*", kLocalScheme, kLocalHost));
  webview->AddWebResourceRequestedFilter(own_pages.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  // The webview's events, each to its handler below.
  using Web = ICoreWebView2;
  listen(webview, &Web::add_WebResourceRequested, IID_ICoreWebView2WebResourceRequestedEventHandler, this,
         &Window::on_web_resource_requested);
  listen(webview, &Web::add_WebMessageReceived, IID_ICoreWebView2WebMessageReceivedEventHandler, this,
         &Window::on_web_message_received);
  listen(webview, &Web::add_NavigationStarting, IID_ICoreWebView2NavigationStartingEventHandler, this,
         &Window::on_navigation_starting);
  listen(webview, &Web::add_SourceChanged, IID_ICoreWebView2SourceChangedEventHandler, this,
         &Window::on_source_changed);
  listen(webview, &Web::add_ContentLoading, IID_ICoreWebView2ContentLoadingEventHandler, this,
         &Window::on_content_loading);
  listen(webview, &Web::add_NavigationCompleted, IID_ICoreWebView2NavigationCompletedEventHandler, this,
         &Window::on_navigation_completed);
  listen(webview, &Web::add_NewWindowRequested, IID_ICoreWebView2NewWindowRequestedEventHandler, this,
         &Window::on_new_window_requested);
  listen(webview, &Web::add_ProcessFailed, IID_ICoreWebView2ProcessFailedEventHandler, this,
         &Window::on_process_failed);
  // Runtimes without context-menu events keep their whole menu.
  if (const auto menus = later_interface<ICoreWebView2_11>(webview, IID_ICoreWebView2_11)) {
    listen(menus.Get(), &ICoreWebView2_11::add_ContextMenuRequested, IID_ICoreWebView2ContextMenuRequestedEventHandler,
           this, &Window::on_context_menu_requested);
  }

  webview_ = std::move(view);
  fit_webview();
  // A window started minimised keeps its page still until it is restored.
  webview_->controller->put_IsVisible(::IsIconic(hwnd_) ? FALSE : TRUE);
  // A webview made anew has an empty store: the cookie goes in before the page that needs it.
  if (cookie_) {
    if (auto stored = store_cookie(); !stored) logs::shell().warn("window {}: {}", label_, stored.error());
  }
  const std::string first = std::exchange(requested_uri_, {});
  if (!first.empty()) webview_->webview->Navigate(win32::to_wide(first).c_str());
  return {};
}

HRESULT Window::on_web_resource_requested(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (!webview_) return S_OK;
  serve_asset(services_.assets.get(), webview_->environment.Get(), args);
  return S_OK;
}

HRESULT Window::on_web_message_received(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  LPWSTR text = nullptr;
  const bool read = SUCCEEDED(args->get_Source(&source)) && SUCCEEDED(args->TryGetWebMessageAsString(&text));
  std::string sender = take_string(source);
  std::string message = take_string(text);
  if (read) answer_page_message(sender, message);
  return S_OK;
}

HRESULT Window::on_navigation_starting(ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR raw = nullptr;
  BOOL redirect = FALSE;
  args->get_Uri(&raw);
  args->get_IsRedirected(&redirect);
  const std::string target = take_string(raw);
  // A step through the history is never the program's own load, even to an address it once asked for.
  const NavigationCause cause = through_history(args)                               ? NavigationCause::history
                                : !program_load_.empty() && target == program_load_ ? NavigationCause::program
                                : redirect != FALSE                                 ? NavigationCause::redirect
                                                                                    : NavigationCause::page;
  const NavigationVerdict verdict = judge_navigation(target, cause);
  if (verdict == NavigationVerdict::load) {
    heading_uri_ = target;
    return S_OK;
  }
  args->put_Cancel(TRUE);
  send_away_later(target, verdict);
  return S_OK;
}

HRESULT Window::on_source_changed(ICoreWebView2* sender, ICoreWebView2SourceChangedEventArgs* args) {
  // A jump within the document keeps it and its listeners; new documents are taken when their content
  // starts loading.
  BOOL new_document = TRUE;
  args->get_IsNewDocument(&new_document);
  if (new_document == FALSE) committed_uri_ = source_of(sender);
  return S_OK;
}

HRESULT Window::on_content_loading(ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs*) {
  document_committed(source_of(sender));
  return S_OK;
}

HRESULT Window::on_navigation_completed(ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
  heading_uri_.clear();
  return S_OK;
}

HRESULT Window::on_new_window_requested(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
  // A second window is never opened.
  args->put_Handled(TRUE);
  LPWSTR raw = nullptr;
  args->get_Uri(&raw);
  const std::string target = take_string(raw);
  send_away_later(target, judge_navigation(target, NavigationCause::new_window));
  return S_OK;
}

HRESULT Window::on_context_menu_requested(ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) {
  ComPtr<ICoreWebView2ContextMenuItemCollection> items;
  UINT32 count = 0;
  if (FAILED(args->get_MenuItems(&items)) || FAILED(items->get_Count(&count))) return S_OK;
  std::vector<MenuEntry> entries;
  for (UINT32 at = 0; at < count; ++at) {
    ComPtr<ICoreWebView2ContextMenuItem> item;
    LPWSTR name = nullptr;
    COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND kind = COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
    if (SUCCEEDED(items->GetValueAtIndex(at, &item))) {
      item->get_Name(&name);
      item->get_Kind(&kind);
    }
    entries.push_back({.command = command_named(take_string(name)),
                       .separator = kind == COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR});
  }
  const auto left_out = entries_left_out(entries);
  // From the back, so that the positions still to go stay where they were.
  for (auto at = left_out.rbegin(); at != left_out.rend(); ++at) items->RemoveValueAtIndex(static_cast<UINT32>(*at));
  // With nothing left, the menu is taken as shown by the window, which shows none.
  if (left_out.size() == entries.size()) args->put_Handled(TRUE);
  return S_OK;
}

HRESULT Window::on_process_failed(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  args->get_ProcessFailedKind(&kind);
  logs::shell().warn("a process of the webview of window {} ended (kind {})", label_, static_cast<int>(kind));
  // The other processes are restarted by the runtime itself. Without its browser process the webview is
  // closed for good; it is made anew once the event is over.
  if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) ::PostMessageW(hwnd_, kWebViewLost, 0, 0);
  return S_OK;
}

void Window::send_away_later(std::string target, NavigationVerdict verdict) {
  pending_send_aways_.emplace_back(std::move(target), verdict);
  ::PostMessageW(hwnd_, kSendAwayPending, 0, 0);
}

void Window::send_away_pending() {
  for (auto& [target, verdict] : std::exchange(pending_send_aways_, {})) {
    send_away(label_, target, verdict, services_.navigation.open_externally);
  }
}

void Window::follow_system_color_scheme() {
  // The frame follows the system's light or dark setting; the pages do so by themselves.
  dark_ = system_prefers_dark();
  const BOOL dark = dark_ ? TRUE : FALSE;
  if (FAILED(::DwmSetWindowAttribute(hwnd_, kUseImmersiveDarkMode, &dark, sizeof(dark)))) {
    ::DwmSetWindowAttribute(hwnd_, kUseImmersiveDarkModeBefore20H1, &dark, sizeof(dark));
  }
  if (webview_) set_default_background(webview_->controller.Get(), dark_);
  ::InvalidateRect(hwnd_, nullptr, TRUE);
}

NavigationVerdict Window::judge_navigation(const std::string& target, NavigationCause cause) const {
  return decide_navigation(services_.navigation.own_pages, committed_uri_, target, cause);
}

void Window::answer_page_message(const std::string& source, const std::string& text) {
  // Only the top frame reaches this channel. Its message counts as the page's only when the runtime's
  // address for its sender is one of the pages that may use the bridge at all.
  const auto id = bridge_call_id(text);
  if (!id || !webview_) return;
  const std::string answer = judge_page(services_.navigation.own_pages, source) == PageAccess::none
                                 ? encode_failure(refusal_text("the bridge", source))
                                 : services_.on_bridge_message(*this, text);
  webview_->webview->PostWebMessageAsString(win32::to_wide(encode_channel_reply(*id, answer)).c_str());
}

void Window::fit_webview() const {
  if (!webview_) return;
  RECT bounds{};
  ::GetClientRect(hwnd_, &bounds);
  webview_->controller->put_Bounds(bounds);
}

std::string Window::uri() const { return !heading_uri_.empty() ? heading_uri_ : committed_uri_; }

Status Window::navigate(std::string_view url) {
  if (destroyed_) return fail("the window is closed");
  program_load_ = std::string(url);
  heading_uri_ = program_load_;
  if (!webview_) {
    requested_uri_ = program_load_;
    return {};
  }
  const HRESULT started = webview_->webview->Navigate(win32::to_wide(url).c_str());
  if (FAILED(started)) return fail(hresult_text("navigate", started));
  return {};
}

Status Window::navigate_with_cookie(std::string_view url, SessionCookie cookie) {
  if (destroyed_) return fail("the window is closed");
  cookie_ = std::move(cookie);
  // The runtime takes the cookie before the navigation that follows; without a webview yet,
  // webview_ready stores it before its first load. Loaded all the same when it cannot be stored: the page
  // then says itself what it makes of a request without it.
  if (webview_) {
    if (auto stored = store_cookie(); !stored) logs::shell().warn("window {}: {}", label_, stored.error());
  }
  return navigate(url);
}

Status Window::store_cookie() const {
  const auto webview_2 = later_interface<ICoreWebView2_2>(webview_->webview.Get(), IID_ICoreWebView2_2);
  ComPtr<ICoreWebView2CookieManager> manager;
  ComPtr<ICoreWebView2Cookie> made;
  HRESULT result = webview_2 ? webview_2->get_CookieManager(&manager) : E_NOINTERFACE;
  if (SUCCEEDED(result)) {
    result =
        manager->CreateCookie(win32::to_wide(cookie_->name).c_str(), win32::to_wide(cookie_->value).c_str(),
                              win32::to_wide(cookie_->domain).c_str(), win32::to_wide(cookie_->path).c_str(), &made);
  }
  // A new cookie is a session cookie unless given an expiry.
  if (SUCCEEDED(result)) result = made->put_IsHttpOnly(TRUE);
  if (SUCCEEDED(result)) result = made->put_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND_STRICT);
  if (SUCCEEDED(result)) result = manager->AddOrUpdateCookie(made.Get());
  if (FAILED(result)) return fail(hresult_text(fmt::format("store its cookie for {}", cookie_->domain), result));
  return {};
}

void Window::deliver_event(const std::string& encoded_event, const std::string& origin) {
  if (!webview_) return;
  webview_->webview->PostWebMessageAsString(win32::to_wide(encode_channel_event(encoded_event, origin)).c_str());
}

void Window::unminimize() {
  if (::IsIconic(hwnd_)) ::ShowWindow(hwnd_, SW_RESTORE);
}

void Window::show() { ::ShowWindow(hwnd_, SW_SHOW); }

void Window::present(std::string_view) {
  ::SetForegroundWindow(hwnd_);
  if (webview_) webview_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

Status Window::start_dragging() {
  // The key state is that of the physical buttons; the primary one is the right for users who swapped them.
  const int primary = ::GetSystemMetrics(SM_SWAPBUTTON) != 0 ? VK_RBUTTON : VK_LBUTTON;
  if ((::GetAsyncKeyState(primary) & 0x8000) == 0) return fail("start dragging: no pointer press in the window");
  POINT cursor{};
  ::GetCursorPos(&cursor);
  // The webview holds the mouse; the frame's own move loop takes over as if the title bar were pressed.
  // Posted, so that the bridge's answer does not wait for the drag to end.
  ::ReleaseCapture();
  ::PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(cursor.x, cursor.y));
  return {};
}

void Window::toggle_maximize() { ::ShowWindow(hwnd_, ::IsZoomed(hwnd_) ? SW_RESTORE : SW_MAXIMIZE); }

std::string Window::title() const {
  std::wstring title(static_cast<std::size_t>(::GetWindowTextLengthW(hwnd_)) + 1, L'\0');
  title.resize(static_cast<std::size_t>(::GetWindowTextW(hwnd_, title.data(), static_cast<int>(title.size()))));
  return win32::to_utf8(title);
}

InnerSize Window::inner_size() const {
  RECT client{};
  ::GetClientRect(hwnd_, &client);
  const double scale = scale_factor();
  return {.width = static_cast<int>((client.right - client.left) / scale),
          .height = static_cast<int>((client.bottom - client.top) / scale)};
}

double Window::scale_factor() const {
  const UINT dpi = ::GetDpiForWindow(hwnd_);
  return static_cast<double>(dpi != 0 ? dpi : kDefaultDpi) / kDefaultDpi;
}

bool Window::is_maximized() const { return ::IsZoomed(hwnd_) != FALSE; }

bool Window::is_minimized() const { return ::IsIconic(hwnd_) != FALSE; }

// The window never covers the screen: a page's full-screen element fills only the webview.
bool Window::is_fullscreen() const { return false; }

bool Window::is_focused() const { return ::GetForegroundWindow() == hwnd_; }

bool Window::is_visible() const { return ::IsWindowVisible(hwnd_) != FALSE; }

LRESULT CALLBACK Window::window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->hwnd_ = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return ::DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle_message(message, wparam, lparam);
}

LRESULT Window::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_SIZE:
      // A minimised window's page rests: its animations and timers slow down while nobody sees it.
      if (webview_ && (wparam == SIZE_MINIMIZED || wparam == SIZE_RESTORED || wparam == SIZE_MAXIMIZED)) {
        webview_->controller->put_IsVisible(wparam == SIZE_MINIMIZED ? FALSE : TRUE);
      }
      fit_webview();
      return 0;
    case WM_ERASEBKGND:
      if (dark_) {
        RECT client{};
        ::GetClientRect(hwnd_, &client);
        const HBRUSH brush = ::CreateSolidBrush(kDarkBackground);
        ::FillRect(reinterpret_cast<HDC>(wparam), &client, brush);
        ::DeleteObject(brush);
        return 1;
      }
      break;
    case kSendAwayPending:
      send_away_pending();
      return 0;
    case kWebViewLost:
      webview_lost();
      return 0;
    case WM_MOVE:
      if (webview_) webview_->controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SETFOCUS:
      if (webview_) webview_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_GETMINMAXINFO: {
      if (min_size_.width > 0 || min_size_.height > 0) {
        // Never more than the monitor's work area, where a small screen has less room than the minimum.
        const PixelSize smallest = placement(min_size_, min_size_, ::MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST),
                                             ::GetDpiForWindow(hwnd_))
                                       .min_outer;
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        if (min_size_.width > 0) limits->ptMinTrackSize.x = smallest.width;
        if (min_size_.height > 0) limits->ptMinTrackSize.y = smallest.height;
      }
      return 0;
    }
    case WM_DPICHANGED: {
      // The system's suggestion keeps the window's logical size on the new monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SETTINGCHANGE:
      if (lparam != 0 && ::lstrcmpW(reinterpret_cast<LPCWSTR>(lparam), L"ImmersiveColorSet") == 0) {
        follow_system_color_scheme();
      }
      break;
    case WM_DESTROY: {
      if (destroyed_) break;
      destroyed_ = true;
      if (webview_) webview_->controller->Close();
      webview_.reset();
      ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      if (services_.on_destroyed) services_.on_destroyed(*this);
      return 0;
    }
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

}  // namespace quillory::shell
