#pragma once
// The stand-in's webview: one controller, its ICoreWebView2, settings and cookie manager, drawn by a child
// window of the shell's window that shows the address and the text of the page it has loaded.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "webview2_standin/channel.h"
#include "webview2_standin/com_object.h"
#include "webview2_standin/event_args.h"
#include "webview2_standin/stubs.h"

namespace quillory::standin {

// The handlers of one event, in the order they were added.
template <class Handler>
class Event {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token);
  void remove(EventRegistrationToken token) {
    std::erase_if(handlers_, [&](auto& entry) { return entry.first == token.value; });
  }
  bool empty() const { return handlers_.empty(); }
  template <class Sender, class Args>
  void raise(Sender* sender, Args* args) {
    const auto now = handlers_;  // a handler may remove itself
    for (const auto& [token, handler] : now) handler->Invoke(sender, args);
  }
  void clear() { handlers_.clear(); }

 private:
  std::vector<std::pair<std::int64_t, ComPtr<Handler>>> handlers_;
};

std::int64_t next_token();

template <class Handler>
HRESULT Event<Handler>::add(Handler* handler, EventRegistrationToken* token) {
  if (handler == nullptr || token == nullptr) return E_POINTER;
  token->value = next_token();
  handlers_.emplace_back(token->value, handler);
  return S_OK;
}

class Settings final : public Object<UnimplementedICoreWebView2Settings9> {
 public:
#define QUILLORY_STANDIN_SETTING(Name, initial)                \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override { \
    if (value == nullptr) return E_POINTER;                    \
    *value = flag(#Name, initial);                             \
    return S_OK;                                               \
  }                                                            \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override { return set(#Name, value); }
  QUILLORY_STANDIN_SETTING(IsScriptEnabled, TRUE)
  QUILLORY_STANDIN_SETTING(IsWebMessageEnabled, TRUE)
  QUILLORY_STANDIN_SETTING(AreDefaultScriptDialogsEnabled, TRUE)
  QUILLORY_STANDIN_SETTING(IsStatusBarEnabled, TRUE)
  QUILLORY_STANDIN_SETTING(AreDevToolsEnabled, TRUE)
  QUILLORY_STANDIN_SETTING(AreDefaultContextMenusEnabled, TRUE)
  QUILLORY_STANDIN_SETTING(AreHostObjectsAllowed, TRUE)
  QUILLORY_STANDIN_SETTING(IsZoomControlEnabled, TRUE)
  QUILLORY_STANDIN_SETTING(IsBuiltInErrorPageEnabled, TRUE)
  QUILLORY_STANDIN_SETTING(AreBrowserAcceleratorKeysEnabled, TRUE)
  QUILLORY_STANDIN_SETTING(IsPasswordAutosaveEnabled, FALSE)
  QUILLORY_STANDIN_SETTING(IsGeneralAutofillEnabled, TRUE)
  QUILLORY_STANDIN_SETTING(IsPinchZoomEnabled, TRUE)
  QUILLORY_STANDIN_SETTING(IsSwipeNavigationEnabled, TRUE)
  QUILLORY_STANDIN_SETTING(IsReputationCheckingRequired, TRUE)
  QUILLORY_STANDIN_SETTING(IsNonClientRegionSupportEnabled, FALSE)
#undef QUILLORY_STANDIN_SETTING

  BOOL flag(const char* name, BOOL initial) const;

 private:
  bool answers(REFIID riid) const override;
  HRESULT set(const char* name, BOOL value);
  std::map<std::string, BOOL, std::less<>> flags_;
};

// A cookie in a webview's store.
struct StoredCookie {
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
};

// The session cookies of one webview, as its browser process holds them: a webview made anew starts
// without any.
using CookieJar = std::shared_ptr<std::vector<StoredCookie>>;

class CookieManager final : public Object<UnimplementedICoreWebView2CookieManager> {
 public:
  explicit CookieManager(CookieJar jar) : jar_(std::move(jar)) {}
  HRESULT STDMETHODCALLTYPE CreateCookie(LPCWSTR name, LPCWSTR value, LPCWSTR domain, LPCWSTR path,
                                         ICoreWebView2Cookie** cookie) override;
  HRESULT STDMETHODCALLTYPE AddOrUpdateCookie(ICoreWebView2Cookie* cookie) override;

 private:
  bool answers(REFIID riid) const override { return one_of(riid, {&IID_ICoreWebView2CookieManager}); }
  CookieJar jar_;
};

class Controller;

class WebView final : public Object<UnimplementedICoreWebView2_2> {
 public:
  WebView(ICoreWebView2Environment* environment, HWND parent);

  // A command of the test's (README.md); the runtime passes on those for a page.
  void command(const Json& command);
  // The controller's calls that reach the page.
  void set_bounds(RECT bounds);
  void set_visible(bool visible);
  void close();
  bool closed() const { return closed_; }
  bool browser_ended() const { return browser_ended_; }
  HWND view() const { return view_; }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override;
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override;
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
// The events the stand-in raises: each one's name (as in add_<Name>) and the member that holds its handlers.
#define QUILLORY_STANDIN_EVENTS(EVENT)              \
  EVENT(NavigationStarting, navigation_starting_)   \
  EVENT(ContentLoading, content_loading_)           \
  EVENT(SourceChanged, source_changed_)             \
  EVENT(HistoryChanged, history_changed_)           \
  EVENT(NavigationCompleted, navigation_completed_) \
  EVENT(WebMessageReceived, web_message_received_)  \
  EVENT(NewWindowRequested, new_window_requested_)  \
  EVENT(ProcessFailed, process_failed_)             \
  EVENT(WebResourceRequested, web_resource_requested_)
#define QUILLORY_STANDIN_DECLARE(Name, member)                                                                    \
  HRESULT STDMETHODCALLTYPE add_##Name(ICoreWebView2##Name##EventHandler* handler, EventRegistrationToken* token) \
      override;                                                                                                   \
  HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken token) override;
  QUILLORY_STANDIN_EVENTS(QUILLORY_STANDIN_DECLARE)
#undef QUILLORY_STANDIN_DECLARE
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override;
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override;
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* value) override;
  HRESULT STDMETHODCALLTYPE GoBack() override;
  HRESULT STDMETHODCALLTYPE GoForward() override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override;
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) override;
  HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager** manager) override;

 private:
  ~WebView() override;
  bool answers(REFIID riid) const override;
  // Fails the call as the runtime does once the webview is closed or its browser is gone, or when it comes
  // from a thread other than the window's.
  HRESULT usable(const char* call) const;

  // The steps of a navigation, each run from the message loop as the runtime's are.
  void begin(NavigationStart start, std::optional<std::size_t> history_entry);
  void starting(NavigationStart start, std::optional<std::size_t> history_entry);
  void load(NavigationStart start, std::optional<std::size_t> history_entry);
  void loaded(NavigationStart start, std::optional<std::size_t> history_entry, int status,
              const std::string& content_type, const std::string& body, COREWEBVIEW2_WEB_ERROR_STATUS error);
  void completed(std::uint64_t id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status);
  bool filtered(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) const;
  // Raises WebResourceRequested for a URI the shell's filters take; the body of the shell's response.
  std::optional<std::string> request(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, int& status,
                                     std::string& content_type);
  // The images and scripts an HTML document names, requested as its page would.
  void subresources(const std::wstring& document, const std::string& html);
  // The page's own actions, as the test asks for them.
  void page_message(const Json& command);
  void new_window(const Json& command);
  void history_step(int direction, bool user);
  void process_failed(const std::string& kind);

  static LRESULT CALLBACK view_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void paint() const;

  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<Settings> settings_;
  CookieJar cookies_ = std::make_shared<std::vector<StoredCookie>>();
  HWND view_ = nullptr;
  bool closed_ = false;
  bool browser_ended_ = false;
  std::wstring source_ = L"about:blank";
  std::string page_text_;
  std::vector<std::wstring> history_;
  std::size_t history_index_ = 0;
  std::uint64_t last_navigation_ = 0;
  std::uint64_t current_navigation_ = 0;
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters_;
  // Commands for the next document whose address starts with their "on_load", as its scripts would.
  std::vector<Json> on_load_;

#define QUILLORY_STANDIN_MEMBER(Name, member) Event<ICoreWebView2##Name##EventHandler> member;
  QUILLORY_STANDIN_EVENTS(QUILLORY_STANDIN_MEMBER)
#undef QUILLORY_STANDIN_MEMBER
};

class Controller final : public Object<UnimplementedICoreWebView2Controller2> {
 public:
  Controller(ICoreWebView2Environment* environment, HWND parent);
  WebView* webview() const { return webview_.Get(); }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override;
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override;
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override;
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override;
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override;
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override;
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override;
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override;
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override;

 private:
  // The last reference gone without Close closes the webview, as the runtime does.
  ~Controller() override { webview_->close(); }
  bool answers(REFIID riid) const override;
  HRESULT usable(const char* call) const;

  HWND parent_;
  ComPtr<WebView> webview_;
  RECT bounds_{};
  bool visible_ = true;
  COREWEBVIEW2_COLOR background_{255, 255, 255, 255};
};

}  // namespace quillory::standin
