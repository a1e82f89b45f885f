// The loader's exports that the shell takes from WebView2Loader.dll, and the environment they make.

#include <shlobj.h>

#include <filesystem>

#include "webview2_standin/channel.h"
#include "webview2_standin/com_object.h"
#include "webview2_standin/event_args.h"
#include "webview2_standin/runtime.h"
#include "webview2_standin/stubs.h"
#include "webview2_standin/webview.h"

namespace quillory::standin {
namespace {

constexpr const wchar_t* kVersion = L"1.0.0.0 (Quillory's test stand-in)";

class Environment final : public Object<UnimplementedICoreWebView2Environment> {
 public:
  // Answers S_OK once the request is queued; the controller or the failure reaches the handler
  // later, from the message loop.
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (handler == nullptr) return E_POINTER;
    if (!on_runtime_thread()) return RPC_E_WRONG_THREAD;
    // A fail_controller command written just before this call must count, and the timer may not
    // have read it yet.
    read_commands();
    record("create_controller", {{"fails_with", static_cast<unsigned long>(faults().controller)}});
    ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> later(handler);
    // The task runs after this call has returned, so it holds its own references to the handler
    // and the environment.
    ComPtr<ICoreWebView2Environment> self(this);
    post([later, self, parent] {
      if (FAILED(faults().controller)) {
        later->Invoke(faults().controller, nullptr);
        return;
      }
      // The parent may have been destroyed between the call and this task.
      if (!::IsWindow(parent)) {
        later->Invoke(HRESULT_FROM_WIN32(ERROR_INVALID_WINDOW_HANDLE), nullptr);
        return;
      }
      auto controller = make<Controller>(self.Get(), parent);
      // The app's callback comes before add_webview(), which sends waiting commands on to the
      // page, so the app can register its event handlers first. The callback may also close the
      // controller; the check below then keeps the closed webview out of the list, since close()
      // has already done its removal.
      later->Invoke(S_OK, controller.Get());
      // The test's commands for the page go to it from now on.
      if (!controller->webview()->closed()) add_webview(controller->webview());
    });
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** response) override {
    if (response == nullptr) return E_POINTER;
    *response =
        make<WebResourceResponse>(content, status, reason != nullptr ? reason : L"", headers != nullptr ? headers : L"")
            .Detach();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override { return give(version, kVersion); }

 private:
  bool answers(REFIID riid) const override { return one_of(riid, {&IID_ICoreWebView2Environment}); }
};

// The loader's default data folder: "<program>.WebView2" beside the program.
std::filesystem::path default_user_data() {
  // A program at C:\app\shell.exe gives C:\app\shell.exe.WebView2; the extension stays.
  wchar_t program[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, program, MAX_PATH);
  return std::filesystem::path(std::wstring(program, length) + L".WebView2");
}

}  // namespace
}  // namespace quillory::standin

using namespace quillory::standin;

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  // Needs no runtime: it can be asked before an environment exists, from whichever thread.
  return give(version, kVersion);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder, PCWSTR user_data_folder,
                                             ICoreWebView2EnvironmentOptions* options,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (handler == nullptr) return E_POINTER;
  // The queue must exist before post() below, which drops its task without one. The commands are
  // read next, so that a fail_environment already in the control file shows in the record.
  if (const HRESULT started = start_runtime(); FAILED(started)) return started;
  read_commands();
  // A null folder and an empty one both mean the default.
  const std::filesystem::path user_data = user_data_folder != nullptr && *user_data_folder != L'\0'
                                              ? std::filesystem::path(user_data_folder)
                                              : default_user_data();
  record("environment", {{"user_data", narrow(user_data.wstring())},
                         {"browser_folder", browser_folder != nullptr ? narrow(browser_folder) : ""},
                         {"options", options != nullptr},
                         {"fails_with", static_cast<unsigned long>(faults().environment)}});
  ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> later(handler);
  // The fault is looked up again when the task runs, so a command that was read in between still
  // takes effect.
  post([later, user_data] {
    HRESULT result = faults().environment;
    // The runtime keeps its profile in the folder and fails when it cannot make it.
    if (SUCCEEDED(result)) {
      // This call makes missing parent folders as well. A folder that already exists is fine, as
      // on a second start with the same profile; any other code becomes the HRESULT the handler
      // receives.
      const int made = ::SHCreateDirectoryExW(nullptr, (user_data / L"EBWebView").c_str(), nullptr);
      if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS)
        result = HRESULT_FROM_WIN32(made);
    }
    if (FAILED(result)) {
      later->Invoke(result, nullptr);
      return;
    }
    auto environment = make<Environment>();
    later->Invoke(S_OK, environment.Get());
  });
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2Environment(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Without a folder or options this takes the default data folder.
  return CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, handler);
}
