/*
 * COM objects that carry the facts of one event to the shell's handlers and, for some events,
 * bring the handler's decision back. They are filled at construction, read by handlers through
 * get_ calls and changed through put_ calls; the raising code then reads the outcome through plain
 * accessors such as cancelled, handled and response. Null out pointers are answered with
 * E_POINTER, strings go out as copies for the caller to free, and interface pointers go out with a
 * reference added. A web-resource event also owns its request object and holds the response a
 * handler put there.
 */
#pragma once
// The arguments of the events the stand-in raises, and the web-resource request and response objects:
// what they carry, and what the shell's handler put into them for the stand-in to act on.

#include <string>

#include "webview2_standin/channel.h"
#include "webview2_standin/com_object.h"
#include "webview2_standin/stubs.h"

namespace quillory::standin {

// Hands out a copy that the caller frees with CoTaskMemFree. If the allocation fails, the caller
// sees a null string together with E_OUTOFMEMORY. String calls land on this overload because the
// template below cannot deduce one T from both LPWSTR and std::wstring.
inline HRESULT give(LPWSTR* out, const std::wstring& text) {
  if (out == nullptr) return E_POINTER;
  *out = co_string(text);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

// What a put_ call does: keeps the value.
template <class T, class V>
HRESULT store(T& field, V&& value) {
  // When the field is a ComPtr and the value a raw pointer, this assignment adds a reference to
  // the new object and releases the old one. The object thus outlives the handler's own reference,
  // and a null pointer empties the field.
  field = std::forward<V>(value);
  return S_OK;
}

// Copies a plain value out. T must be the same for both parameters, so callers passing a bool
// write give<BOOL>: otherwise BOOL and bool would be deduced as two different types and the call
// would not compile.
template <class T>
HRESULT give(T* out, T value) {
  if (out == nullptr) return E_POINTER;
  *out = value;
  return S_OK;
}

// The facts of one navigation start, gathered in a struct so that the raising code can set just
// those that differ. The defaults describe a new document that neither the user nor a redirect
// brought about.
struct NavigationStart {
  // Handlers use this id to match the events of one navigation, so ContentLoadingArgs and
  // NavigationCompletedArgs need the same number.
  std::uint64_t id = 0;
  std::wstring uri;
  bool user = false;
  bool redirected = false;
  COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
};

// Describes a navigation that is about to start and collects whether a handler wants it stopped.
// The facts stay fixed after construction; the cancel flag is the one thing a handler can change.
class NavigationStartingArgs final : public Object<UnimplementedICoreWebView2NavigationStartingEventArgs3> {
 public:
  explicit NavigationStartingArgs(NavigationStart start) : start_(std::move(start)) {}
  // Meaningful once the handlers have run. It reflects the last put_Cancel, so a later handler can
  // undo an earlier one's choice, and it is false if none was made.
  bool cancelled() const { return cancel_; }

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri, start_.uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return give<BOOL>(value, start_.user); }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override { return give<BOOL>(value, start_.redirected); }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return give<BOOL>(value, cancel_); }
  // Any nonzero BOOL counts as true: after put_Cancel(2) the flag is true and get_Cancel gives 1.
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override { return store(cancel_, value != FALSE); }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override { return give<UINT64>(value, start_.id); }
  HRESULT STDMETHODCALLTYPE get_NavigationKind(COREWEBVIEW2_NAVIGATION_KIND* value) override {
    return give(value, start_.kind);
  }

 private:
  // The third interface extends the other two, so this one object can serve a handler that asks
  // for any of the three.
  bool answers(REFIID riid) const override {
    return one_of(riid, {&IID_ICoreWebView2NavigationStartingEventArgs, &IID_ICoreWebView2NavigationStartingEventArgs2,
                         &IID_ICoreWebView2NavigationStartingEventArgs3});
  }
  NavigationStart start_;
  bool cancel_ = false;
};

// Tells a handler whether the address changed along with the document or within the same one, as
// when only the fragment changes.
class SourceChangedArgs final : public Object<UnimplementedICoreWebView2SourceChangedEventArgs> {
 public:
  explicit SourceChangedArgs(bool new_document) : new_document_(new_document) {}
  HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* value) override { return give<BOOL>(value, new_document_); }

 private:
  bool answers(REFIID riid) const override { return one_of(riid, {&IID_ICoreWebView2SourceChangedEventArgs}); }
  bool new_document_;
};

// Marks the moment a navigation's content begins to load, and whether that content is an error
// page in place of the requested one.
class ContentLoadingArgs final : public Object<UnimplementedICoreWebView2ContentLoadingEventArgs> {
 public:
  ContentLoadingArgs(std::uint64_t id, bool error_page) : id_(id), error_page_(error_page) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override { return give<BOOL>(value, error_page_); }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override { return give<UINT64>(value, id_); }

 private:
  bool answers(REFIID riid) const override { return one_of(riid, {&IID_ICoreWebView2ContentLoadingEventArgs}); }
  std::uint64_t id_;
  bool error_page_;
};

class NavigationCompletedArgs final : public Object<UnimplementedICoreWebView2NavigationCompletedEventArgs2> {
 public:
  // The values are stored as given, with no check that they agree. The raising code has to pass a
  // matching set, for example success false together with the error status that explains it.
  NavigationCompletedArgs(std::uint64_t id, bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, int http_status)
      : id_(id), success_(success), status_(status), http_status_(http_status) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override { return give<BOOL>(value, success_); }
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override {
    return give(value, status_);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override { return give<UINT64>(value, id_); }
  // This getter comes from the second version of the interface, which is why the class derives
  // from that one and answers to both ids.
  HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* value) override { return give(value, http_status_); }

 private:
  bool answers(REFIID riid) const override {
    return one_of(riid,
                  {&IID_ICoreWebView2NavigationCompletedEventArgs, &IID_ICoreWebView2NavigationCompletedEventArgs2});
  }
  std::uint64_t id_;
  bool success_;
  COREWEBVIEW2_WEB_ERROR_STATUS status_;
  int http_status_;
};

class WebMessageArgs final : public Object<UnimplementedICoreWebView2WebMessageReceivedEventArgs> {
 public:
  // `json` is the message as JSON: a string the page posted is a JSON string.
  WebMessageArgs(std::wstring source, Json json) : source_(std::move(source)), json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override { return give(value, source_); }
  // The result is JSON text, so a posted hello comes out with its quotation marks, whereas
  // TryGetWebMessageAsString gives the bare word. An object such as {"a":1} can be read here but
  // not there.
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override { return give(value, widen(json_.dump())); }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    // Tested here as well as in give, because the next line already writes through the pointer.
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    // As documented: a message that is not a string fails with E_INVALIDARG.
    if (!json_.is_string()) return E_INVALIDARG;
    return give(value, widen(json_.get<std::string>()));
  }

 private:
  bool answers(REFIID riid) const override { return one_of(riid, {&IID_ICoreWebView2WebMessageReceivedEventArgs}); }
  std::wstring source_;
  Json json_;
};

// Carries a page's request for a new window and collects the handler's answer. Marking the event
// handled and supplying a window are kept apart, so the raising code can tell a request that was
// only taken over from one that was given a window.
class NewWindowArgs final : public Object<UnimplementedICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::wstring uri, bool user) : uri_(std::move(uri)), user_(user) {}
  bool handled() const { return handled_; }
  // Goes back to false if a handler later puts a null window.
  bool given_window() const { return new_window_ != nullptr; }

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri, uri_); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* window) override { return store(new_window_, window); }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** window) override {
    if (window == nullptr) return E_POINTER;
    // Adds a reference for the caller. Before a window has been put, this succeeds and yields
    // null.
    return new_window_.CopyTo(window);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override { return store(handled_, value != FALSE); }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override { return give<BOOL>(value, handled_); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return give<BOOL>(value, user_); }

 private:
  bool answers(REFIID riid) const override { return one_of(riid, {&IID_ICoreWebView2NewWindowRequestedEventArgs}); }
  std::wstring uri_;
  bool user_;
  bool handled_ = false;
  ComPtr<ICoreWebView2> new_window_;
};

// Reports a process failure by its kind alone, which is fixed at construction; a handler has
// nothing to set here.
class ProcessFailedArgs final : public Object<UnimplementedICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) override {
    return give(value, kind_);
  }

 private:
  bool answers(REFIID riid) const override { return one_of(riid, {&IID_ICoreWebView2ProcessFailedEventArgs}); }
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// What the shell answered a request with: made by the environment's CreateWebResourceResponse.
class WebResourceResponse final : public Object<UnimplementedICoreWebView2WebResourceResponse> {
 public:
  // The ComPtr takes its own reference to the stream, so the caller still has to release the one
  // it holds. Null content is accepted, and get_Content then succeeds with a null stream.
  WebResourceResponse(IStream* content, int status, std::wstring reason, std::wstring headers)
      : content_(content), status_(status), reason_(std::move(reason)), headers_(std::move(headers)) {}
  // A plain accessor outside the COM interface: it returns the header text as it was passed to the
  // constructor, unparsed.
  const std::wstring& headers() const { return headers_; }

  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (content == nullptr) return E_POINTER;
    // Each caller gets the same stream object, not a copy, so reading from it moves the position
    // for everyone who holds it.
    return content_.CopyTo(content);
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override { return store(content_, content); }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override { return give(status, status_); }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override { return store(status_, status); }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override { return give(reason, reason_); }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    // A wstring cannot be assigned from a null pointer, so null is stored as an empty reason.
    return store(reason_, reason != nullptr ? reason : L"");
  }

 private:
  bool answers(REFIID riid) const override { return one_of(riid, {&IID_ICoreWebView2WebResourceResponse}); }
  ComPtr<IStream> content_;
  int status_;
  std::wstring reason_;
  std::wstring headers_;
};

// A request known by its address alone; the method is fixed to GET, and so the content is null.
class WebResourceRequest final : public Object<UnimplementedICoreWebView2WebResourceRequest> {
 public:
  explicit WebResourceRequest(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return give(uri, uri_); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return give(method, std::wstring(L"GET")); }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (content == nullptr) return E_POINTER;
    *content = nullptr;  // a GET has no body
    return S_OK;
  }

 private:
  bool answers(REFIID riid) const override { return one_of(riid, {&IID_ICoreWebView2WebResourceRequest}); }
  std::wstring uri_;
};

// Pairs a request with an empty place for its answer. The request object is made together with the
// event, and every get_Request hands out that same object with a reference added.
class WebResourceRequestedArgs final : public Object<UnimplementedICoreWebView2WebResourceRequestedEventArgs> {
 public:
  WebResourceRequestedArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : request_(make<WebResourceRequest>(std::move(uri))), context_(context) {}
  // Null when no handler answered, which lets the raising code tell that case from a response. The
  // returned ComPtr holds its own reference, so the response can outlive these arguments.
  ComPtr<ICoreWebView2WebResourceResponse> response() const { return response_; }

  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    if (request == nullptr) return E_POINTER;
    return request_.CopyTo(request);
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    if (response == nullptr) return E_POINTER;
    return response_.CopyTo(response);
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // A second put replaces the first response and releases it; putting null withdraws the answer.
    return store(response_, response);
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    return give(context, context_);
  }

 private:
  bool answers(REFIID riid) const override { return one_of(riid, {&IID_ICoreWebView2WebResourceRequestedEventArgs}); }
  ComPtr<ICoreWebView2WebResourceRequest> request_;
  ComPtr<ICoreWebView2WebResourceResponse> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

}  // namespace quillory::standin
