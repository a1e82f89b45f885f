/*
 * Acts as a web page host without a browser: it moves through navigations, raises the WebView2
 * events and paints the page's text in a child window. A navigation passes from begin() to
 * starting(), load(), loaded() and completed(), mostly as tasks posted to the runtime's thread, so
 * the app's handlers can act in between. current_navigation_ holds the id under way, and late
 * results with another id are dropped. Documents come from the app's resource handler or from a
 * loopback server. Test commands enter through command(), and what happens is written to the
 * record.
 */
#include "webview2_standin/webview.h"

#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <thread>

#include "webview2_standin/fetch.h"
#include "webview2_standin/runtime.h"

namespace quillory::standin {
namespace {

constexpr const wchar_t* kViewClass = L"QuilloryWebView2StandInView";
// Limits the text in the "loaded" record alone; painting uses all of it.
constexpr std::size_t kRecordedText = 600;

// What a page shows of an HTML document: its text, without markup, scripts or styles.
std::string visible_text(const std::string& html) {
  // Scripts and styles have to go first, contents included, because removing tags alone would
  // leave their code as text; \1 ties the closing tag to the opening one.
  // "<p>Hi</p><script>x()</script> <b>you</b>" ends as "Hi you " with one trailing space. Entities
  // such as &amp; stay as written.
  static const std::regex hidden(R"(<(script|style|template)\b[^>]*>[\s\S]*?</\1\s*>)", std::regex::icase);
  static const std::regex markup(R"(<[^>]*>)");
  static const std::regex space(R"(\s+)");
  std::string text = std::regex_replace(html, hidden, " ");
  text = std::regex_replace(text, markup, " ");
  text = std::regex_replace(text, space, " ");
  const auto first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

std::string shown_text(const std::string& content_type, const std::string& body) {
  // "text/html; charset=utf-8" counts as HTML by this search. Other types, and an empty one, show
  // the body unchanged.
  return content_type.find("html") != std::string::npos ? visible_text(body) : body;
}

// "https://host/path" matched against a filter's '*' wildcards, as the runtime matches them.
bool wildcard_match(const wchar_t* pattern, const wchar_t* text) { return ::PathMatchSpecW(text, pattern) != FALSE; }

// Reads from the stream's current position and does not rewind. A null stream gives an empty body,
// and a read error ends the body at what was read before it.
std::string read_all(IStream* stream) {
  std::string bytes;
  if (stream == nullptr) return bytes;
  char buffer[8192];
  ULONG read = 0;
  while (SUCCEEDED(stream->Read(buffer, sizeof(buffer), &read)) && read > 0) bytes.append(buffer, read);
  return bytes;
}

std::string content_type_of(const std::wstring& headers) {
  static const std::regex type(R"((?:^|\n)\s*Content-Type\s*:\s*([^\r\n]*))", std::regex::icase);
  std::smatch match;
  const std::string narrow_headers = narrow(headers);
  return std::regex_search(narrow_headers, match, type) ? match[1].str() : std::string();
}

// The character after the host is part of each prefix; without it a longer name that merely begins
// with "localhost" would pass as this machine.
bool is_loopback_http(const std::wstring& uri) {
  return uri.starts_with(L"http://127.0.0.1:") || uri.starts_with(L"http://127.0.0.1/") ||
         uri.starts_with(L"http://localhost:") || uri.starts_with(L"http://localhost/");
}

// A reference (a redirect's Location, a src attribute) made absolute against the document's address.
std::wstring resolve_relative(const std::wstring& base, const std::string& location) {
  const std::wstring target = widen(location);
  if (target.find(L"://") != std::wstring::npos) return target;
  // The search starts behind "://" so that the slashes of the scheme are not taken for the start
  // of the path. For a document at /docs/page.html, "img/a.png" becomes /docs/img/a.png and
  // "/a.png" stays at the root of the host. Segments such as "../" are joined as they are, not
  // folded.
  const auto host_end = base.find(L'/', base.find(L"://") + 3);
  const std::wstring origin = host_end == std::wstring::npos ? base : base.substr(0, host_end);
  if (target.starts_with(L"/")) return origin + target;
  // When the base has no path, the last slash belongs to "://" and lies before host_end, which is
  // npos then; the reference is put behind the host and a new slash.
  const auto last_slash = base.rfind(L'/');
  return (last_slash != std::wstring::npos && last_slash >= host_end ? base.substr(0, last_slash + 1) : origin + L"/") +
         target;
}

COREWEBVIEW2_PROCESS_FAILED_KIND failure_kind(const std::string& kind) {
  if (kind == "browser_process_exited") return COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
  if (kind == "render_process_unresponsive") return COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
  if (kind == "gpu_process_exited") return COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED;
  // Any other kind, a misspelled one included, counts as the end of the render process.
  return COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
}

Json rect_json(const RECT& rect) {
  return {{"left", rect.left}, {"top", rect.top}, {"right", rect.right}, {"bottom", rect.bottom}};
}

}  // namespace

// One counter serves the whole process and starts at 1, so no two registrations share a token and
// 0 is not handed out. It is atomic, so threads may call it at the same time.
std::int64_t next_token() {
  static std::atomic<std::int64_t> next{1};
  return next++;
}

// --- settings and cookies ---------------------------------------------------------------------------------

BOOL Settings::flag(const char* name, BOOL initial) const {
  // A flag the app has not set reads as the default the caller passes in.
  const auto found = flags_.find(std::string_view(name));
  return found != flags_.end() ? found->second : initial;
}

HRESULT Settings::set(const char* name, BOOL value) {
  flags_[name] = value;
  record("setting", {{"name", name}, {"value", value != FALSE}});
  return S_OK;
}

bool Settings::answers(REFIID riid) const {
  return one_of(riid, {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
                       &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6,
                       &IID_ICoreWebView2Settings7, &IID_ICoreWebView2Settings8, &IID_ICoreWebView2Settings9});
}

namespace {

// A cookie as the app edits it. The jar gets a copy of its strings in AddOrUpdateCookie(), so a
// later put_Value() has no effect on requests until the cookie is added again. Name, domain and
// path are fixed when it is made.
class Cookie final : public Object<UnimplementedICoreWebView2Cookie> {
 public:
  Cookie(std::wstring name, std::wstring value, std::wstring domain, std::wstring path)
      : name_(std::move(name)), value_(std::move(value)), domain_(std::move(domain)), path_(std::move(path)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override { return give(out, name_); }
  HRESULT STDMETHODCALLTYPE get_Value(LPWSTR* out) override { return give(out, value_); }
  HRESULT STDMETHODCALLTYPE put_Value(LPCWSTR value) override { return store(value_, value != nullptr ? value : L""); }
  HRESULT STDMETHODCALLTYPE get_Domain(LPWSTR* out) override { return give(out, domain_); }
  HRESULT STDMETHODCALLTYPE get_Path(LPWSTR* out) override { return give(out, path_); }
  HRESULT STDMETHODCALLTYPE get_Expires(double* out) override { return give(out, expires_); }
  HRESULT STDMETHODCALLTYPE put_Expires(double expires) override { return store(expires_, expires); }
  // The flags are kept as bool while the interface wants BOOL, so the type is spelled out for
  // give(). A session cookie has no flag of its own: it is one whose expiry is -1.
  HRESULT STDMETHODCALLTYPE get_IsHttpOnly(BOOL* out) override { return give<BOOL>(out, http_only_); }
  HRESULT STDMETHODCALLTYPE put_IsHttpOnly(BOOL value) override { return store(http_only_, value != FALSE); }
  HRESULT STDMETHODCALLTYPE get_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND* out) override {
    return give(out, same_site_);
  }
  HRESULT STDMETHODCALLTYPE put_SameSite(COREWEBVIEW2_COOKIE_SAME_SITE_KIND value) override {
    return store(same_site_, value);
  }
  HRESULT STDMETHODCALLTYPE get_IsSecure(BOOL* out) override { return give<BOOL>(out, secure_); }
  HRESULT STDMETHODCALLTYPE put_IsSecure(BOOL value) override { return store(secure_, value != FALSE); }
  HRESULT STDMETHODCALLTYPE get_IsSession(BOOL* out) override { return give<BOOL>(out, expires_ == -1); }

 private:
  bool answers(REFIID riid) const override { return one_of(riid, {&IID_ICoreWebView2Cookie}); }
  std::wstring name_, value_, domain_, path_;
  double expires_ = -1;  // a session cookie
  bool http_only_ = false;
  bool secure_ = false;
  COREWEBVIEW2_COOKIE_SAME_SITE_KIND same_site_ = COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX;
};

// Takes the getter as a member pointer so that one function serves the four strings. The getter's
// text is allocated for the caller and is freed here after the conversion; a failed getter reads
// as an empty string.
std::string cookie_string(HRESULT (STDMETHODCALLTYPE ICoreWebView2Cookie::*get)(LPWSTR*), ICoreWebView2Cookie* cookie) {
  LPWSTR text = nullptr;
  if (FAILED((cookie->*get)(&text)) || text == nullptr) return {};
  std::string value = narrow(text);
  ::CoTaskMemFree(text);
  return value;
}

}  // namespace

HRESULT CookieManager::CreateCookie(LPCWSTR name, LPCWSTR value, LPCWSTR domain, LPCWSTR path,
                                    ICoreWebView2Cookie** cookie) {
  if (cookie == nullptr || name == nullptr || value == nullptr || domain == nullptr || path == nullptr)
    return E_POINTER;
  *cookie = make<Cookie>(name, value, domain, path).Detach();
  return S_OK;
}

HRESULT CookieManager::AddOrUpdateCookie(ICoreWebView2Cookie* cookie) {
  if (cookie == nullptr) return E_POINTER;
  // Read through the interface, so this does not depend on the cookie's class.
  StoredCookie stored{.name = cookie_string(&ICoreWebView2Cookie::get_Name, cookie),
                      .value = cookie_string(&ICoreWebView2Cookie::get_Value, cookie),
                      .domain = cookie_string(&ICoreWebView2Cookie::get_Domain, cookie),
                      .path = cookie_string(&ICoreWebView2Cookie::get_Path, cookie)};
  // The runtime refuses a cookie without a domain.
  if (stored.domain.empty()) return E_INVALIDARG;
  // An empty path and "/" must be the same cookie, or the comparison below would keep both. The
  // record still shows the path the app gave.
  if (stored.path.empty()) stored.path = "/";
  // Name, domain and path together identify a cookie. The old one is erased and the new one
  // appended, so an updated cookie moves to the end of the jar and of the Cookie header.
  std::erase_if(*jar_, [&](const StoredCookie& held) {
    return held.name == stored.name && held.domain == stored.domain && held.path == stored.path;
  });
  jar_->push_back(stored);
  // These four go to the record for the tests. cookie_header() does not look at them, so an
  // expired or secure cookie is still sent.
  double expires = -1;
  BOOL http_only = FALSE;
  BOOL secure = FALSE;
  COREWEBVIEW2_COOKIE_SAME_SITE_KIND same_site{};
  cookie->get_Expires(&expires);
  cookie->get_IsHttpOnly(&http_only);
  cookie->get_IsSecure(&secure);
  cookie->get_SameSite(&same_site);
  record("cookie", {{"name", cookie_string(&ICoreWebView2Cookie::get_Name, cookie)},
                    {"value", cookie_string(&ICoreWebView2Cookie::get_Value, cookie)},
                    {"domain", cookie_string(&ICoreWebView2Cookie::get_Domain, cookie)},
                    {"path", cookie_string(&ICoreWebView2Cookie::get_Path, cookie)},
                    {"expires", expires},
                    {"http_only", http_only != FALSE},
                    {"secure", secure != FALSE},
                    {"same_site", static_cast<int>(same_site)}});
  return S_OK;
}

// --- the webview ------------------------------------------------------------------------------------------

WebView::WebView(ICoreWebView2Environment* environment, HWND parent)
    : environment_(environment), settings_(make<Settings>()) {
  // A window class can be registered once per process, while webviews come and go; the static
  // keeps the first result for all of them. If it failed, there is no window, which is why the
  // methods below test view_ before they use it.
  static const bool registered = [] {
    WNDCLASSEXW view_class{};
    view_class.cbSize = sizeof(view_class);
    view_class.lpfnWndProc = &WebView::view_procedure;
    view_class.hInstance = ::GetModuleHandleW(nullptr);
    view_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    view_class.lpszClassName = kViewClass;
    return ::RegisterClassExW(&view_class) != 0;
  }();
  if (registered) {
    // The view starts 0 by 0 and shows nothing until set_bounds() gives it a size.
    view_ = ::CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent, nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
    ::SetWindowLongPtrW(view_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
}

WebView::~WebView() {
  // close() has already destroyed the window and cleared view_; this is for a webview that is
  // released without it.
  if (view_ != nullptr) ::DestroyWindow(view_);
}

bool WebView::answers(REFIID riid) const {
  // With the fault on, the app's query for this interface fails, as with a runtime that does not
  // offer it, and the app has to manage with the base interface.
  if (IsEqualIID(riid, IID_ICoreWebView2_2)) return !faults().without_webview2_2;
  return IsEqualIID(riid, IID_ICoreWebView2);
}

// The common gate of calls that need a live page. The thread is tested first, as closed_ and
// browser_ended_ belong to the runtime's thread, and a call from elsewhere is recorded so that a
// test can find it.
HRESULT WebView::usable(const char* call) const {
  if (!on_runtime_thread()) {
    record("wrong_thread", {{"call", call}});
    return RPC_E_WRONG_THREAD;
  }
  if (closed_ || browser_ended_) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  return S_OK;
}

void WebView::close() {
  if (closed_) return;
  // Set before anything is torn down: tasks still in the queue hold references to this object and
  // test the flag when they run. A second close returns above and records nothing.
  closed_ = true;
  record("close");
  remove_webview(this);
  // The window loses its pointer to this object before it is destroyed, so the messages that
  // destruction sends no longer reach it.
  if (view_ != nullptr) {
    ::SetWindowLongPtrW(view_, GWLP_USERDATA, 0);
    ::DestroyWindow(view_);
    view_ = nullptr;
  }
  // The runtime lets go of the app's handlers, so that they can let go of the webview.
#define QUILLORY_STANDIN_CLEAR(Name, member) member.clear();
  QUILLORY_STANDIN_EVENTS(QUILLORY_STANDIN_CLEAR)
#undef QUILLORY_STANDIN_CLEAR
}

void WebView::set_bounds(RECT bounds) {
  if (view_ != nullptr) {
    ::SetWindowPos(view_, nullptr, bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void WebView::set_visible(bool visible) {
  // SW_SHOWNA shows the view without activating it.
  if (view_ != nullptr) ::ShowWindow(view_, visible ? SW_SHOWNA : SW_HIDE);
}

HRESULT WebView::get_Settings(ICoreWebView2Settings** settings) {
  if (settings == nullptr) return E_POINTER;
  if (const HRESULT state = usable("get_Settings"); FAILED(state)) return state;
  *settings = settings_.Get();
  (*settings)->AddRef();
  return S_OK;
}

// Has no state check, so the last address can still be read after the webview has closed.
HRESULT WebView::get_Source(LPWSTR* uri) { return give(uri, source_); }

// Page titles are not modelled; the caller gets an empty string and success.
HRESULT WebView::get_DocumentTitle(LPWSTR* title) { return give(title, std::wstring()); }

HRESULT WebView::get_Environment(ICoreWebView2Environment** environment) {
  if (environment == nullptr) return E_POINTER;
  return environment_.CopyTo(environment);
}

// Each call makes a new manager over the same jar, so cookies added through one of them are seen
// by the others and by the next fetch in load().
HRESULT WebView::get_CookieManager(ICoreWebView2CookieManager** manager) {
  if (manager == nullptr) return E_POINTER;
  if (const HRESULT state = usable("get_CookieManager"); FAILED(state)) return state;
  *manager = make<CookieManager>(cookies_).Detach();
  return S_OK;
}

namespace {

// The Cookie header of a request to the address: the stored cookies whose domain is its host (or, with a
// leading dot, ends it) and whose path begins its path. Empty for none.
std::string cookie_header(const std::vector<StoredCookie>& jar, const std::wstring& uri) {
  // The port is matched but not captured, so servers on different ports of one host share their
  // cookies. Query and fragment are left out of the path.
  static const std::regex parts(R"(^[a-z]+://([^/:?#]+)(?::\d+)?([^?#]*))", std::regex::icase);
  const std::string address = narrow(uri);
  std::smatch match;
  if (!std::regex_search(address, match, parts)) return {};
  const std::string host = match[1].str();
  const std::string path = match[2].length() > 0 ? match[2].str() : "/";
  std::string header;
  for (const StoredCookie& cookie : jar) {
    // The dot put before the host makes ".site.test" match both "app.site.test" and "site.test"
    // itself, but not "othersite.test". Without a leading dot in the cookie's domain the host must
    // be equal.
    const bool domain = cookie.domain.starts_with('.') ? ("." + host).ends_with(cookie.domain) : host == cookie.domain;
    if (!domain || !path.starts_with(cookie.path)) continue;
    if (!header.empty()) header += "; ";
    header += cookie.name + "=" + cookie.value;
  }
  return header;
}

}  // namespace

// Writes the add_ and remove_ pair for each entry of the event list. Removing a token answers S_OK
// whether or not it was registered, and neither method tests for a closed webview.
#define QUILLORY_STANDIN_DEFINE(Name, member)                                                              \
  HRESULT WebView::add_##Name(ICoreWebView2##Name##EventHandler* handler, EventRegistrationToken* token) { \
    return member.add(handler, token);                                                                     \
  }                                                                                                        \
  HRESULT WebView::remove_##Name(EventRegistrationToken token) {                                           \
    member.remove(token);                                                                                  \
    return S_OK;                                                                                           \
  }
QUILLORY_STANDIN_EVENTS(QUILLORY_STANDIN_DEFINE)
#undef QUILLORY_STANDIN_DEFINE

HRESULT WebView::AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (uri == nullptr) return E_INVALIDARG;
  if (const HRESULT state = usable("AddWebResourceRequestedFilter"); FAILED(state)) return state;
  // The same filter may be added twice and is then held twice.
  filters_.emplace_back(uri, context);
  record("resource_filter", {{"uri", narrow(uri)}, {"context", static_cast<int>(context)}});
  return S_OK;
}

HRESULT WebView::RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  if (uri == nullptr) return E_INVALIDARG;
  const auto before = filters_.size();
  // Compares the pattern's text and the context exactly, without wildcards, and drops duplicates
  // together. If the size has not changed, nothing was found.
  std::erase_if(filters_, [&](const auto& filter) { return filter.first == uri && filter.second == context; });
  return filters_.size() < before ? S_OK : HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

HRESULT WebView::AddScriptToExecuteOnDocumentCreated(
    LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
  if (script == nullptr) return E_INVALIDARG;
  if (const HRESULT state = usable("AddScriptToExecuteOnDocumentCreated"); FAILED(state)) return state;
  // The count runs through the whole process, so ids stay distinct between webviews: "script-1",
  // "script-2" and so on. The script is recorded and not run; the handler gets the id from the
  // message loop, not inside this call.
  static int next_id = 0;
  const std::wstring id = L"script-" + std::to_wstring(++next_id);
  record("script", {{"id", narrow(id)}, {"script", narrow(script)}});
  if (handler != nullptr) {
    ComPtr<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> later(handler);
    post([later, id] { later->Invoke(S_OK, id.c_str()); });
  }
  return S_OK;
}

HRESULT WebView::PostWebMessageAsJson(LPCWSTR json) {
  if (json == nullptr) return E_INVALIDARG;
  if (const HRESULT state = usable("PostWebMessageAsJson"); FAILED(state)) return state;
  // The last argument turns parse errors into a discarded value, so bad JSON from the app becomes
  // E_INVALIDARG and not an exception. The parsed value is recorded, which spares the tests any
  // differences in spacing.
  const auto parsed = Json::parse(narrow(json), nullptr, false);
  if (parsed.is_discarded()) return E_INVALIDARG;
  record("post_message", {{"kind", "json"}, {"message", parsed}, {"to", narrow(source_)}});
  return S_OK;
}

HRESULT WebView::PostWebMessageAsString(LPCWSTR text) {
  if (text == nullptr) return E_INVALIDARG;
  if (const HRESULT state = usable("PostWebMessageAsString"); FAILED(state)) return state;
  // No page receives the message. The record is where it ends, with the address of the page shown
  // at the time.
  record("post_message", {{"kind", "string"}, {"message", narrow(text)}, {"to", narrow(source_)}});
  return S_OK;
}

HRESULT WebView::get_CanGoBack(BOOL* value) { return give<BOOL>(value, history_index_ > 0); }

// Adding to the index, not subtracting from the size, keeps an empty history from wrapping around:
// 0 + 1 < 0 is false.
HRESULT WebView::get_CanGoForward(BOOL* value) { return give<BOOL>(value, history_index_ + 1 < history_.size()); }

HRESULT WebView::GoBack() {
  if (const HRESULT state = usable("GoBack"); FAILED(state)) return state;
  record("go_back");
  // At the start of the history this still succeeds; history_step() records that the step was
  // ignored.
  history_step(-1, false);
  return S_OK;
}

HRESULT WebView::GoForward() {
  if (const HRESULT state = usable("GoForward"); FAILED(state)) return state;
  record("go_forward");
  history_step(1, false);
  return S_OK;
}

HRESULT WebView::Stop() {
  if (const HRESULT state = usable("Stop"); FAILED(state)) return state;
  record("stop");
  // completed() sets the current id to 0, so a fetch that answers later, or a loaded() task
  // already queued, finds a different id and is dropped.
  if (current_navigation_ != 0)
    completed(current_navigation_, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
  return S_OK;
}

HRESULT WebView::Navigate(LPCWSTR uri) {
  if (uri == nullptr) return E_INVALIDARG;
  if (const HRESULT state = usable("Navigate"); FAILED(state)) return state;
  // The runtime refuses what is not an absolute URI at once.
  if (std::wstring_view(uri).find(L':') == std::wstring_view::npos) return E_INVALIDARG;
  record("navigate", {{"uri", narrow(uri)}});
  begin({.uri = uri}, std::nullopt);
  return S_OK;
}

// --- navigation -------------------------------------------------------------------------------------------

void WebView::begin(NavigationStart start, std::optional<std::size_t> history_entry) {
  // The id is taken when the navigation is asked for, so ids follow the order of the calls even
  // though the work starts later.
  start.id = ++last_navigation_;
  ComPtr<WebView> self(this);
  post([self, start, history_entry] { self->starting(start, history_entry); });
}

// Runs for each new navigation and again for each redirect, which arrives with the id of the
// navigation it belongs to. The app can cancel either in its handler.
void WebView::starting(NavigationStart start, std::optional<std::size_t> history_entry) {
  // The webview may have closed, or its browser ended, while the task was waiting.
  if (closed_ || browser_ended_) return;
  auto args = make<NavigationStartingArgs>(start);
  navigation_starting_.raise(static_cast<ICoreWebView2*>(this), args.Get());
  // Written after the handlers have run, because args holds their answer about cancelling only
  // then.
  record("navigation_starting", {{"uri", narrow(start.uri)},
                                 {"id", start.id},
                                 {"user", start.user},
                                 {"redirected", start.redirected},
                                 {"kind", start.kind == COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD ? "back_or_forward"
                                          : start.kind == COREWEBVIEW2_NAVIGATION_KIND_RELOAD        ? "reload"
                                                                                                     : "new_document"},
                                 {"cancelled", args->cancelled()}});
  if (args->cancelled()) {
    // The id matches here when a redirect of the current navigation is refused. A new navigation
    // that is cancelled leaves the one under way untouched.
    if (current_navigation_ == start.id) current_navigation_ = 0;
    ComPtr<WebView> self(this);
    post([self, id = start.id] { self->completed(id, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0); });
    return;
  }
  // A new navigation ends the one under way.
  if (current_navigation_ != 0 && current_navigation_ != start.id) {
    // Redirects pass by this, since they carry the current id.
    completed(current_navigation_, false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, 0);
  }
  // Must be set before load(), whose tasks compare their id with it.
  current_navigation_ = start.id;
  load(std::move(start), history_entry);
}

bool WebView::filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const {
  return std::ranges::any_of(filters_, [&](const auto& filter) {
    return (filter.second == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.second == context) &&
           wildcard_match(filter.first.c_str(), uri.c_str());
  });
}

// Offers an address to the app's WebResourceRequested handlers. No matching filter, no handler or
// no response gives nullopt and leaves status and content_type alone; load() then turns to the
// network. An empty body is a valid answer and differs from nullopt.
std::optional<std::string> WebView::request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                            int& status, std::string& content_type) {
  if (!filtered(uri, context) || web_resource_requested_.empty()) return std::nullopt;
  auto args = make<WebResourceRequestedArgs>(uri, context);
  web_resource_requested_.raise(static_cast<ICoreWebView2*>(this), args.Get());
  const auto response = args->response();
  if (!response) {
    record("resource", {{"uri", narrow(uri)}, {"context", static_cast<int>(context)}, {"status", nullptr}});
    return std::nullopt;
  }
  response->get_StatusCode(&status);
  ComPtr<IStream> content;
  response->get_Content(&content);
  std::string body = read_all(content.Get());
  // headers() is not part of the COM interface. The cast holds for responses made by the
  // environment's CreateWebResourceResponse(), so a handler must not supply a class of its own.
  content_type = content_type_of(static_cast<WebResourceResponse*>(response.Get())->headers());
  record("resource", {{"uri", narrow(uri)},
                      {"context", static_cast<int>(context)},
                      {"status", status},
                      {"content_type", content_type},
                      {"bytes", body.size()}});
  return body;
}

void WebView::subresources(const std::wstring& document, const std::string& html) {
  // Only what the shell's filters take: the stand-in fetches no sub-resource from the network.
  static const std::regex source(R"re(\bsrc\s*=\s*"([^"]+)")re", std::regex::icase);
  for (auto match = std::sregex_iterator(html.begin(), html.end(), source); match != std::sregex_iterator(); ++match) {
    const std::string reference = (*match)[1].str();
    // The reference has to end in one of these extensions: "logo.PNG" is an image, while "app.js"
    // and everything else is asked for as a script.
    const bool image =
        std::regex_search(reference, std::regex(R"(\.(png|jpe?g|gif|svg|ico|webp)$)", std::regex::icase));
    const auto context = image ? COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE : COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT;
    int status = 0;
    std::string type;
    // The answer is not used; the call is made for the event it raises and the record it leaves.
    request(resolve_relative(document, reference), context, status, type);
  }
}

// Finds the document in a fixed order: the blank page, then the app's own handlers, then the
// loopback server. In each case the result goes to loaded() through the queue, never directly from
// here.
void WebView::load(NavigationStart start, std::optional<std::size_t> history_entry) {
  ComPtr<WebView> self(this);
  if (start.uri == L"about:blank") {
    post([self, start, history_entry] {
      self->loaded(start, history_entry, 200, {}, {}, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
    });
    return;
  }
  int status = 0;
  std::string type;
  // The handlers come before the loopback test, so the app can serve addresses for which no server
  // exists.
  if (auto body = request(start.uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, status, type)) {
    post([self, start, history_entry, status, type, body = std::move(*body)] {
      self->loaded(start, history_entry, status, type, body, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
    });
    return;
  }
  if (!is_loopback_http(start.uri)) {
    // The tests' machines have no network; anything else would be fetched from the internet.
    record("network_refused", {{"uri", narrow(start.uri)}});
    post([self, start, history_entry] {
      self->loaded(start, history_entry, 0, {}, {}, COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT);
    });
    return;
  }
  // Fetched on a thread of its own, with the cookies stored by now; the answer comes back through the loop.
  const std::string cookies = cookie_header(*cookies_, start.uri);
  record("fetch", {{"uri", narrow(start.uri)}, {"cookie", cookies}});
  // fetch() blocks, and on this thread it would hold up the window's message loop. The thread
  // takes copies of what it needs and leaves the webview's state alone; its answer is handled in a
  // task on the runtime's thread.
  std::thread([self, start, history_entry, cookies] {
    Fetched answer = fetch(start.uri, cookies);
    post([self, start, history_entry, answer = std::move(answer)] {
      // Stop(), a newer navigation or a cancelled one has changed the current id in the meantime,
      // so this answer is out of date.
      if (self->current_navigation_ != start.id) return;
      // A 302 with a Location starts the next round; a 304 without one goes on to loaded() like a
      // normal answer. The next round keeps the id and the history entry, and starting() is called
      // directly because this already runs from the loop.
      if (answer.status >= 300 && answer.status < 400 && !answer.location.empty()) {
        NavigationStart next = start;
        next.uri = resolve_relative(start.uri, answer.location);
        next.redirected = true;
        self->starting(std::move(next), history_entry);
        return;
      }
      self->loaded(
          start, history_entry, answer.status, answer.content_type, answer.body,
          answer.status == 0 ? COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT : COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN);
    });
  }).detach();
}

void WebView::loaded(NavigationStart start, std::optional<std::size_t> history_entry, int status,
                     const std::string& content_type, const std::string& body, COREWEBVIEW2_WEB_ERROR_STATUS error) {
  // This task was queued, so the navigation may have been stopped or replaced since.
  if (closed_ || browser_ended_ || current_navigation_ != start.id) return;
  // COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN is used for "no error". An HTTP 404 is therefore no
  // error page: its own body is shown, and it fails further down by its status.
  const bool error_page = error != COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
  // The address and text change before the events are raised, so a handler that asks for the
  // source gets the new page.
  source_ = start.uri;
  page_text_ = error_page ? "This page could not be loaded." : shown_text(content_type, body);
  // A step back or forward only moves the index; the entries stay.
  if (history_entry) {
    history_index_ = *history_entry;
  } else {
    // A new page drops the entries ahead of the current one: from [a, b, c] at index 0, opening d
    // gives [a, d] with index 1. Resizing an empty history would put a blank entry in it, hence
    // the test.
    if (!history_.empty()) history_.resize(history_index_ + 1);
    history_.push_back(source_);
    history_index_ = history_.size() - 1;
  }
  if (view_ != nullptr) ::InvalidateRect(view_, nullptr, TRUE);
  record("loaded", {{"uri", narrow(source_)},
                    {"id", start.id},
                    {"status", status},
                    {"error_page", error_page},
                    {"text", page_text_.substr(0, kRecordedText)}});
  auto* sender = static_cast<ICoreWebView2*>(this);
  source_changed_.raise(sender, make<SourceChangedArgs>(true).Get());
  // A handler may have closed the webview during the event, and then nothing more may be raised or
  // recorded for this page.
  if (closed_) return;
  content_loading_.raise(sender, make<ContentLoadingArgs>(start.id, error_page).Get());
  if (closed_) return;
  if (content_type.find("html") != std::string::npos) subresources(source_, body);
  const std::string address = narrow(source_);
  // Runs the commands that were waiting for a page whose address begins with their on_load text;
  // an empty text fits any page. The others stay for a later load, and one that has run is
  // removed.
  for (auto waiting = on_load_.begin(); waiting != on_load_.end();) {
    if (!address.starts_with(waiting->value("on_load", ""))) {
      ++waiting;
      continue;
    }
    Json now = *waiting;
    // Without this, command() would put it back on on_load_, the list being walked here.
    now.erase("on_load");
    // This only queues the action. It is queued ahead of the completion below, so the page's
    // messages come before NavigationCompleted.
    command(now);
    waiting = on_load_.erase(waiting);
  }
  history_changed_.raise(sender, static_cast<IUnknown*>(nullptr));
  ComPtr<WebView> self(this);
  // Status 200 succeeds. A 404 fails with an unknown web error and HTTP status 404, while a
  // refused connection fails with CANNOT_CONNECT and HTTP status 0.
  const bool success = !error_page && status < 400;
  post([self, id = start.id, success, error, status] {
    self->completed(
        id, success,
        success ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                : (error != COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN ? error : COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN),
        status);
  });
}

void WebView::completed(std::uint64_t id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status) {
  if (closed_) return;
  // Cleared before the event, so a handler that calls Navigate() or Stop() finds no navigation
  // under way.
  if (current_navigation_ == id) current_navigation_ = 0;
  record(
      "navigation_completed",
      {{"id", id}, {"success", success}, {"web_error_status", static_cast<int>(status)}, {"http_status", http_status}});
  navigation_completed_.raise(static_cast<ICoreWebView2*>(this),
                              make<NavigationCompletedArgs>(id, success, status, http_status).Get());
}

// --- the page's own actions -------------------------------------------------------------------------------

void WebView::command(const Json& command) {
  if (command.contains("on_load")) {
    on_load_.push_back(command);
    return;
  }
  ComPtr<WebView> self(this);
  post([self, command] {
    if (self->closed_) return;
    const std::string what = command.value("do", "");
    if (what == "message") {
      self->page_message(command);
    } else if (what == "new_window") {
      self->new_window(command);
    } else if (what == "navigate") {
      // The page's own navigation counts as started by the user unless the command says otherwise.
      NavigationStart start{.uri = widen(command.value("uri", "")),
                            .user = command.value("user", true),
                            .redirected = command.value("redirect", false)};
      if (!self->browser_ended_) self->begin(std::move(start), std::nullopt);
    } else if (what == "back" || what == "forward") {
      self->history_step(what == "back" ? -1 : 1, command.value("user", true));
    } else if (what == "process_failed") {
      self->process_failed(command.value("kind", "render_process_exited"));
    } else {
      // A misspelled command leaves a trace in the record and is not silently lost.
      record("bad_command", {{"command", command}});
    }
  });
}

void WebView::page_message(const Json& command) {
  if (browser_ended_) return;
  // A command may name another source, which lets a test send the app a message that seems to come
  // from a different page.
  const std::wstring source = command.contains("source") ? widen(command.value("source", "")) : source_;
  // A "json" value is passed on as it is; otherwise "text" becomes a JSON string, empty when that
  // is missing too.
  const Json message = command.contains("json") ? command["json"] : Json(command.value("text", ""));
  // Looked up at the moment of the message, so a change of the setting applies to the page already
  // shown. Unset means enabled.
  if (settings_->flag("IsWebMessageEnabled", TRUE) == FALSE) {
    record("page_message_dropped", {{"source", narrow(source)}});
    return;
  }
  record("page_message", {{"source", narrow(source)}, {"message", message}});
  web_message_received_.raise(static_cast<ICoreWebView2*>(this), make<WebMessageArgs>(source, message).Get());
}

void WebView::new_window(const Json& command) {
  if (browser_ended_) return;
  const std::wstring uri = widen(command.value("uri", ""));
  auto args = make<NewWindowArgs>(uri, command.value("user", true));
  // The handlers answer by changing args, so the record that follows must come after this call.
  new_window_requested_.raise(static_cast<ICoreWebView2*>(this), args.Get());
  // Unhandled and without a webview of the app's, the runtime opens a browser window of its own.
  record("new_window", {{"uri", narrow(uri)},
                        {"handled", args->handled()},
                        {"given_window", args->given_window()},
                        {"popup_opened", !args->handled() && !args->given_window()}});
}

void WebView::history_step(int direction, bool user) {
  // Signed arithmetic: a step back from index 0 gives -1 and is refused, where an unsigned index
  // would wrap to a huge value.
  const auto target = static_cast<long long>(history_index_) + direction;
  if (browser_ended_ || target < 0 || target >= static_cast<long long>(history_.size())) {
    record("history_step_ignored", {{"direction", direction}});
    return;
  }
  // The target index travels with the navigation, and loaded() is what stores it, so a cancelled
  // step leaves the place in the history as it was.
  begin({.uri = history_[static_cast<std::size_t>(target)],
         .user = user,
         .kind = COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD},
        static_cast<std::size_t>(target));
}

void WebView::process_failed(const std::string& kind) {
  const auto failure = failure_kind(kind);
  // The end of the browser process is final: usable() refuses calls from then on, and queued
  // navigations stop at their checks. The end of the render process only replaces the page's text,
  // and the app can navigate again. The other kinds change no state and just raise the event.
  if (failure == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
    browser_ended_ = true;
  } else if (failure == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) {
    page_text_ = "The page's process has ended.";
  }
  if (view_ != nullptr) ::InvalidateRect(view_, nullptr, TRUE);
  record("process_failed", {{"kind", kind}});
  process_failed_.raise(static_cast<ICoreWebView2*>(this), make<ProcessFailedArgs>(failure).Get());
}

// --- drawing ----------------------------------------------------------------------------------------------

LRESULT CALLBACK WebView::view_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null while the window is being created and again once close() has cleared it; such messages
  // take the default path.
  auto* self = reinterpret_cast<WebView*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (message == WM_PAINT && self != nullptr) {
    self->paint();
    return 0;
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

void WebView::paint() const {
  PAINTSTRUCT paint{};
  // BeginPaint also marks the area as drawn; without it Windows would keep sending WM_PAINT.
  const HDC dc = ::BeginPaint(view_, &paint);
  RECT area{};
  ::GetClientRect(view_, &area);
  ::FillRect(dc, &area, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
  ::SetBkMode(dc, TRANSPARENT);
  // The sizes below are for 96 dpi and grow with the window's: at 144 dpi the 16 of the font
  // becomes 24 pixels. A failed query gives 0, which is replaced by 96.
  const int scale = static_cast<int>(::GetDpiForWindow(view_) != 0 ? ::GetDpiForWindow(view_) : 96);
  // A negative height asks for the height of the characters, without the extra leading of the
  // line.
  const HFONT font = ::CreateFontW(-::MulDiv(16, scale, 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                   OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
  // The old font is kept because a font still selected into a device context must not be deleted.
  const HGDIOBJ old = ::SelectObject(dc, font);
  RECT line = area;
  ::InflateRect(&line, -::MulDiv(16, scale, 96), -::MulDiv(12, scale, 96));
  ::SetTextColor(dc, RGB(110, 110, 110));
  const std::wstring heading = L"WebView2 stand-in: " + source_;
  ::DrawTextW(dc, heading.c_str(), -1, &line, DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
  // Moves the top of the rectangle below the heading, so the page's text wraps in what is left.
  line.top += ::MulDiv(32, scale, 96);
  ::SetTextColor(dc, RGB(20, 20, 20));
  const std::wstring text = browser_ended_ ? L"The browser process has ended." : widen(page_text_);
  ::DrawTextW(dc, text.c_str(), -1, &line, DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS);
  ::SelectObject(dc, old);
  ::DeleteObject(font);
  ::EndPaint(view_, &paint);
}

// --- the controller ---------------------------------------------------------------------------------------

Controller::Controller(ICoreWebView2Environment* environment, HWND parent)
    : parent_(parent), webview_(make<WebView>(environment, parent)) {
  ::GetClientRect(parent, &bounds_);
}

bool Controller::answers(REFIID riid) const {
  return one_of(riid, {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2});
}

// The same gate as the webview's own, asked about the webview this controller holds. The getters
// below that have no such check keep answering after the close.
HRESULT Controller::usable(const char* call) const {
  if (!on_runtime_thread()) {
    record("wrong_thread", {{"call", call}});
    return RPC_E_WRONG_THREAD;
  }
  if (webview_->closed() || webview_->browser_ended()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  return S_OK;
}

HRESULT Controller::get_IsVisible(BOOL* visible) { return give<BOOL>(visible, visible_); }

HRESULT Controller::put_IsVisible(BOOL visible) {
  if (const HRESULT state = usable("put_IsVisible"); FAILED(state)) return state;
  visible_ = visible != FALSE;
  webview_->set_visible(visible_);
  record("visible", {{"value", visible_}});
  return S_OK;
}

// Until the first put_Bounds() this is the parent's client area as the constructor measured it,
// although the view itself is still 0 by 0.
HRESULT Controller::get_Bounds(RECT* bounds) { return give(bounds, bounds_); }

HRESULT Controller::put_Bounds(RECT bounds) {
  if (const HRESULT state = usable("put_Bounds"); FAILED(state)) return state;
  bounds_ = bounds;
  webview_->set_bounds(bounds);
  record("bounds", rect_json(bounds));
  return S_OK;
}

HRESULT Controller::MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
  if (const HRESULT state = usable("MoveFocus"); FAILED(state)) return state;
  record("focus", {{"reason", static_cast<int>(reason)}});
  // Recorded above even when the view already has the focus; it is just not set a second time.
  if (webview_->view() != nullptr && ::GetFocus() != webview_->view()) ::SetFocus(webview_->view());
  return S_OK;
}

// There is nothing to move, but a call after the close or from a wrong thread still gets its
// error.
HRESULT Controller::NotifyParentWindowPositionChanged() { return usable("NotifyParentWindowPositionChanged"); }

// Leaves out usable() on purpose of its result: closing must also work after the browser process
// has ended, and a second close succeeds without effect.
HRESULT Controller::Close() {
  if (!on_runtime_thread()) return RPC_E_WRONG_THREAD;
  webview_->close();
  return S_OK;
}

HRESULT Controller::get_CoreWebView2(ICoreWebView2** webview) {
  if (webview == nullptr) return E_POINTER;
  *webview = nullptr;
  // Just a closed webview is refused. One whose browser process has ended is still handed out, and
  // its own methods report the state.
  if (webview_->closed()) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
  *webview = static_cast<ICoreWebView2*>(webview_.Get());
  (*webview)->AddRef();
  return S_OK;
}

HRESULT Controller::get_ParentWindow(HWND* parent) { return give(parent, parent_); }

HRESULT Controller::get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) { return give(color, background_); }

// The colour is kept and recorded for the tests; paint() fills the view with white whatever it is.
HRESULT Controller::put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) {
  if (const HRESULT state = usable("put_DefaultBackgroundColor"); FAILED(state)) return state;
  background_ = color;
  record("background", {{"a", color.A}, {"r", color.R}, {"g", color.G}, {"b", color.B}});
  return S_OK;
}

}  // namespace quillory::standin
