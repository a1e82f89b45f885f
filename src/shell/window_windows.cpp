#include "shell/window.h"

#include <dwmapi.h>
#include <shlwapi.h>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/url.h"
#include "base/win32.h"
#include "shell/bridge_protocol.h"
#include "shell/bridge_scripts.h"
#include "shell/navigation_handoff.h"
#include "shell/webview2_host.h"

namespace quillory::shell {
namespace {

constexpr const wchar_t* kWindowClass = L"QuilloryWindow";
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
// The executable's icon group; the resource script gives it this number.
constexpr WORD kIconResource = 1;
// Dark window frames, by the attribute's number: older SDK headers lack its name.
constexpr DWORD kUseImmersiveDarkMode = 20;
constexpr UINT kDefaultDpi = 96;

// Registers a function for one of the webview's events, as long as the webview lives; `add` is the
// webview's add_… method, `Interface` its handler interface and `Args` its event arguments.
template <class Interface, class Args, class Add, class Function>
void listen(ICoreWebView2* webview, Add add, const IID& iid, Function function) {
  EventRegistrationToken token{};
  (webview->*add)(Handler<Interface, ICoreWebView2*, Args*>::make(iid,
                                                                  [function](ICoreWebView2* sender, Args* args) {
                                                                    function(sender, args);
                                                                    return S_OK;
                                                                  })
                      .Get(),
                  &token);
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
  const auto path = url && assets != nullptr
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

bool system_prefers_dark() {
  DWORD light = 1;
  DWORD size = sizeof(light);
  const LSTATUS read = ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return read == ERROR_SUCCESS && light == 0;
}

// The window frame follows the system's light or dark setting; the webview does so by itself.
void follow_system_color_scheme(HWND hwnd) {
  const BOOL dark = system_prefers_dark() ? TRUE : FALSE;
  ::DwmSetWindowAttribute(hwnd, kUseImmersiveDarkMode, &dark, sizeof(dark));
}

int scaled(int logical, UINT dpi) { return ::MulDiv(logical, static_cast<int>(dpi), kDefaultDpi); }

// The outer size of a window whose content area has the logical size, at the DPI.
SIZE outer_size(InnerSize content, UINT dpi) {
  RECT rect{0, 0, scaled(content.width, dpi), scaled(content.height, dpi)};
  ::AdjustWindowRectExForDpi(&rect, kStyle, FALSE, 0, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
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

  // Sizes are logical pixels; the window opens on the primary monitor, at its scale, and follows the
  // monitor it is moved to (per-monitor DPI awareness, declared in the program's manifest).
  const UINT dpi = ::GetDpiForSystem();
  const SIZE size = outer_size({.width = options.width, .height = options.height}, dpi);
  const HWND hwnd = ::CreateWindowExW(0, kWindowClass, win32::to_wide(options.title).c_str(), kStyle, CW_USEDEFAULT,
                                      CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr, ::GetModuleHandleW(nullptr),
                                      self.get());
  if (hwnd == nullptr) return fail("create the window: " + win32::last_error_text());
  follow_system_color_scheme(hwnd);

  self->requested_uri_ = page_address(options.page);
  self->heading_uri_ = self->requested_uri_;
  self->program_load_ = self->requested_uri_;
  std::weak_ptr<Window*> alive = self->alive_;
  self->services_.webview_host->create_controller(
      hwnd, [alive](Result<ComPtr<ICoreWebView2Controller>> controller) {
        const auto owner = alive.lock();
        if (!controller) {
          if (owner && *owner != nullptr) logs::shell().error("window {} has no webview: {}", (*owner)->label_, controller.error());
          return;
        }
        // A window closed meanwhile gets no webview; one that cannot be set up keeps none.
        if (!owner || *owner == nullptr || (*owner)->destroyed_) {
          (*controller)->Close();
          return;
        }
        Window& window = **owner;
        if (auto ready = window.webview_ready(controller->Get()); !ready) {
          (*controller)->Close();
          logs::shell().error("window {} has no webview: {}", window.label_, ready.error());
        }
      });
  return Result<std::unique_ptr<Window>>(std::move(self));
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

Status Window::webview_ready(ICoreWebView2Controller* controller) {
  auto view = std::make_unique<WebView>();
  view->controller = controller;
  if (FAILED(controller->get_CoreWebView2(&view->webview))) return fail("the controller has no webview");
  ComPtr<ICoreWebView2_2> webview_2;
  if (FAILED(view->webview->QueryInterface(IID_ICoreWebView2_2, reinterpret_cast<void**>(webview_2.GetAddressOf()))) ||
      FAILED(webview_2->get_Environment(&view->environment))) {
    return fail("the WebView2 runtime is older than this program needs");
  }
  ICoreWebView2* webview = view->webview.Get();

  // Both halves of the bridge, in every document; they act in top frames only.
  webview->AddScriptToExecuteOnDocumentCreated(win32::to_wide(kPageBridgeScript).c_str(), nullptr);
  webview->AddScriptToExecuteOnDocumentCreated(win32::to_wide(kWebView2ChannelScript).c_str(), nullptr);

  // The embedded pages: every request to the shell's own origin is answered here, from the resources.
  const std::wstring own_pages = win32::to_wide(fmt::format("{}://{}/*", kLocalScheme, kLocalHost));
  webview->AddWebResourceRequestedFilter(own_pages.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  listen<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2WebResourceRequestedEventArgs>(
      webview, &ICoreWebView2::add_WebResourceRequested, IID_ICoreWebView2WebResourceRequestedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        serve_asset(services_.assets.get(), webview_->environment.Get(), args);
      });

  listen<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2WebMessageReceivedEventArgs>(
      webview, &ICoreWebView2::add_WebMessageReceived, IID_ICoreWebView2WebMessageReceivedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        LPWSTR source = nullptr;
        LPWSTR text = nullptr;
        const bool read = SUCCEEDED(args->get_Source(&source)) && SUCCEEDED(args->TryGetWebMessageAsString(&text));
        std::string sender = take_string(source);
        std::string message = take_string(text);
        if (read) answer_page_message(sender, message);
      });

  listen<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2NavigationStartingEventArgs>(
      webview, &ICoreWebView2::add_NavigationStarting, IID_ICoreWebView2NavigationStartingEventHandler,
      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        LPWSTR raw = nullptr;
        BOOL redirect = FALSE;
        args->get_Uri(&raw);
        args->get_IsRedirected(&redirect);
        const std::string target = take_string(raw);
        const NavigationCause cause = !program_load_.empty() && target == program_load_ ? NavigationCause::program
                                      : redirect != FALSE                              ? NavigationCause::redirect
                                                                                       : NavigationCause::page;
        const NavigationVerdict verdict = judge_navigation(target, cause);
        if (verdict == NavigationVerdict::load) {
          heading_uri_ = target;
          return;
        }
        args->put_Cancel(TRUE);
        send_away(label_, target, verdict, services_.navigation.open_externally);
      });
  listen<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2NavigationCompletedEventArgs>(
      webview, &ICoreWebView2::add_NavigationCompleted, IID_ICoreWebView2NavigationCompletedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) { heading_uri_.clear(); });
  listen<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2ContentLoadingEventArgs>(
      webview, &ICoreWebView2::add_ContentLoading, IID_ICoreWebView2ContentLoadingEventHandler,
      [this](ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs*) { document_committed(source_of(sender)); });
  listen<ICoreWebView2SourceChangedEventHandler, ICoreWebView2SourceChangedEventArgs>(
      webview, &ICoreWebView2::add_SourceChanged, IID_ICoreWebView2SourceChangedEventHandler,
      [this](ICoreWebView2* sender, ICoreWebView2SourceChangedEventArgs* args) {
        // A jump within the document keeps it and its listeners; new documents are taken when their
        // content starts loading.
        BOOL new_document = TRUE;
        args->get_IsNewDocument(&new_document);
        if (new_document == FALSE) committed_uri_ = source_of(sender);
      });
  listen<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2NewWindowRequestedEventArgs>(
      webview, &ICoreWebView2::add_NewWindowRequested, IID_ICoreWebView2NewWindowRequestedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        // A second window is never opened.
        args->put_Handled(TRUE);
        LPWSTR raw = nullptr;
        args->get_Uri(&raw);
        const std::string target = take_string(raw);
        send_away(label_, target, judge_navigation(target, NavigationCause::new_window),
                  services_.navigation.open_externally);
      });
  listen<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2ProcessFailedEventArgs>(
      webview, &ICoreWebView2::add_ProcessFailed, IID_ICoreWebView2ProcessFailedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        args->get_ProcessFailedKind(&kind);
        logs::shell().warn("a process of the webview of window {} ended (kind {})", label_, static_cast<int>(kind));
      });

  webview_ = std::move(view);
  fit_webview();
  webview_->controller->put_IsVisible(TRUE);
  const std::string first = std::exchange(requested_uri_, {});
  if (!first.empty()) webview_->webview->Navigate(win32::to_wide(first).c_str());
  return {};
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
  if ((::GetAsyncKeyState(VK_LBUTTON) & 0x8000) == 0) return fail("start dragging: no pointer press in the window");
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
      fit_webview();
      return 0;
    case WM_MOVE:
      if (webview_) webview_->controller->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SETFOCUS:
      if (webview_) webview_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_GETMINMAXINFO: {
      if (min_size_.width > 0 || min_size_.height > 0) {
        const SIZE smallest = outer_size(min_size_, ::GetDpiForWindow(hwnd_));
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        if (min_size_.width > 0) limits->ptMinTrackSize.x = smallest.cx;
        if (min_size_.height > 0) limits->ptMinTrackSize.y = smallest.cy;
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
        follow_system_color_scheme(hwnd_);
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
