/*
 * Loads the WebView2 loader, checks that it finds a runtime, and makes one environment on first
 * demand, in which the windows' controllers are then created. Requests that arrive before the
 * environment exists wait in waiting_, and environment_created answers them together, with a
 * controller or with the error. environment_ holds either the environment or the reason there is
 * none, so after a failure or a lost browser process the next create_controller starts a new
 * attempt.
 */
#include "shell/webview2_host.h"

#include <fmt/format.h>

#include "base/logging.h"
#include "base/win32.h"

namespace quillory::shell {
namespace {

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using AvailableVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

using EnvironmentCreated =
    Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCreated =
    Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;

// Returns null when the library does not export the name. Nothing checks that Function matches the
// export's real signature, so the caller must pass the right type.
template <class Function>
Function loader_function(HMODULE loader, const char* name) {
  // GetProcAddress hands out a generic function pointer; the loader's header gives the real signature.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(loader, name)));
}

}  // namespace

// For the two runtime kinds the text is fixed and failure.text is not shown; any other kind puts
// it in the sentence.
std::string window_failure_notice(std::string_view product, const WebViewFailure& failure) {
  if (failure.kind == WebViewFailureKind::runtime_missing) {
    return fmt::format(
        "{0} shows its window with the Microsoft Edge WebView2 Runtime, which is not installed on this "
        "computer.\n\nGet the Evergreen WebView2 Runtime from {1}, install it and start {0} again.",
        product, kWebView2RuntimePage);
  }
  if (failure.kind == WebViewFailureKind::runtime_too_old) {
    return fmt::format(
        "{0} shows its window with the Microsoft Edge WebView2 Runtime, and the one on this computer is older "
        "than {0} needs.\n\nGet the Evergreen WebView2 Runtime from {1}, install it and start {0} again.",
        product, kWebView2RuntimePage);
  }
  return fmt::format("{} could not open its window: {}.\n\nInstalling {} again may help.", product, failure.text,
                     product);
}

// For example, 0x80070002 has the Win32 facility and code 2, so the system's text for error 2 is
// shown, while E_UNEXPECTED (0x8000FFFF) has facility 0 and is printed as hexadecimal.
std::string hresult_text(std::string_view what, HRESULT result) {
  // HRESULTs of Win32 errors carry the error code; the others are shown as the number they are.
  if (HRESULT_FACILITY(result) == FACILITY_WIN32) {
    return fmt::format("{}: {}", what, win32::error_text(HRESULT_CODE(result)));
  }
  return fmt::format("{}: HRESULT 0x{:08X}", what, static_cast<unsigned long>(result));
}

std::expected<std::shared_ptr<WebView2Host>, WebViewFailure> WebView2Host::open(
    std::optional<std::filesystem::path> user_data) {
  const auto failed = [](WebViewFailureKind kind, std::string text) {
    return std::unexpected(WebViewFailure{.kind = kind, .text = std::move(text)});
  };
  // Only the copy beside the program: the loader is never looked for on the search path or in the
  // current folder, where anybody could have put one.
  HMODULE loader = ::LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (loader == nullptr)
    return failed(WebViewFailureKind::other, "load WebView2Loader.dll: " + win32::last_error_text());
  // The constructor is private, so std::make_shared cannot reach it. The host must be owned by a
  // shared_ptr all the same, because create_controller relies on weak_from_this.
  std::shared_ptr<WebView2Host> host(new WebView2Host());
  host->loader_ = loader;
  host->user_data_ = std::move(user_data);

  const auto available = loader_function<AvailableVersion>(loader, "GetAvailableCoreWebView2BrowserVersionString");
  // Both functions are looked up here so that a missing one fails open; create_controller later
  // calls the second without checking it for null.
  if (available == nullptr ||
      loader_function<CreateEnvironment>(loader, "CreateCoreWebView2EnvironmentWithOptions") == nullptr) {
    return failed(WebViewFailureKind::other, "WebView2Loader.dll lacks the functions of its own SDK");
  }
  LPWSTR version = nullptr;
  const HRESULT found = available(nullptr, &version);
  // Without a runtime the loader answers "file not found", or succeeds without naming a version.
  if (FAILED(found) || version == nullptr) {
    return failed(WebViewFailureKind::runtime_missing, std::string(kWebView2RuntimeMissing));
  }
  // The version string is allocated by the loader and owned by the caller, so it is converted for
  // the log before it is freed.
  logs::shell().info("the WebView2 runtime {} draws the windows", win32::to_utf8(version));
  ::CoTaskMemFree(version);
  return host;
}

WebView2Host::~WebView2Host() {
  // The library stays loaded: the runtime's own threads may still run code that it started.
}

void WebView2Host::create_controller(HWND window, ControllerReady ready) {
  if (environment_) {
    make_controller(window, std::move(ready));
    return;
  }
  // The request is queued before the environment is asked for, so that environment_created finds
  // it even when the start fails at once.
  waiting_.emplace_back(window, std::move(ready));
  // An attempt already under way will answer this request too when it completes.
  if (creating_) return;
  creating_ = true;
  const auto create = loader_function<CreateEnvironment>(loader_, "CreateCoreWebView2EnvironmentWithOptions");
  // This local keeps the characters alive for the call below; an empty path is passed as null,
  // which selects the loader's default folder.
  const std::wstring user_data = user_data_ ? user_data_->wstring() : std::wstring();
  // The handler holds the host weakly, so a pending creation does not keep it alive; if the host
  // is gone by then, the result is dropped.
  std::weak_ptr<WebView2Host> weak = weak_from_this();
  const HRESULT started =
      create(nullptr, user_data.empty() ? nullptr : user_data.c_str(), nullptr,
             EnvironmentCreated::make(IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                      [weak](HRESULT result, ICoreWebView2Environment* environment) {
                                        if (auto host = weak.lock()) host->environment_created(result, environment);
                                        return S_OK;
                                      })
                 .Get());
  // A failed start takes the same path as a failed completion, which resets creating_ and answers
  // the waiting requests.
  if (FAILED(started)) environment_created(started, nullptr);
}

// Storing an error makes the next create_controller build a new environment. While one is being
// made, environment_ already holds an error and the pending completion will replace it, so there
// is nothing to do.
void WebView2Host::environment_lost() {
  if (!creating_) environment_ = fail("the WebView2 browser process ended");
}

void WebView2Host::environment_created(HRESULT result, ICoreWebView2Environment* environment) {
  // Reset before any callback runs, so that a callback asking for another controller after a
  // failure starts a new attempt instead of queueing for one that has ended.
  creating_ = false;
  if (SUCCEEDED(result) && environment != nullptr) {
    // The pointer is only lent for the callback; the ComPtr takes its own reference to keep the
    // environment.
    environment_ = ComPtr<ICoreWebView2Environment>(environment);
  } else {
    // A success code that comes without an environment would read as success in the message, so
    // E_UNEXPECTED stands in for it.
    environment_ = fail(hresult_text("create the WebView2 environment", FAILED(result) ? result : E_UNEXPECTED));
  }
  // The list is taken out first because a callback may call create_controller, which can append to
  // waiting_ during the loop.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& [window, ready] : waiting) {
    // Tested for each request, since a callback run earlier in the loop may have changed
    // environment_.
    if (environment_) {
      make_controller(window, std::move(ready));
    } else {
      ready(fail(environment_.error()));
    }
  }
}

// Requires environment_ to hold an environment, which both callers check. The callback is shared
// because two places may need it: the completion handler, and the last line when the call fails at
// once.
void WebView2Host::make_controller(HWND window, ControllerReady ready) {
  auto shared_ready = std::make_shared<ControllerReady>(std::move(ready));
  const HRESULT started =
      (*environment_)
          ->CreateCoreWebView2Controller(
              window, ControllerCreated::make(IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                              [shared_ready](HRESULT result, ICoreWebView2Controller* controller) {
                                                if (SUCCEEDED(result) && controller != nullptr) {
                                                  (*shared_ready)(ComPtr<ICoreWebView2Controller>(controller));
                                                } else {
                                                  (*shared_ready)(fail(hresult_text(
                                                      "create the webview", FAILED(result) ? result : E_UNEXPECTED)));
                                                }
                                                // The failure has already gone to the callback, so
                                                // the runtime is told that the handler itself
                                                // succeeded.
                                                return S_OK;
                                              })
                          .Get());
  if (FAILED(started)) (*shared_ready)(fail(hresult_text("create the webview", started)));
}

}  // namespace quillory::shell
