#pragma once
// WebView2 for the Windows shell: WebView2Loader.dll from the program's own folder, the check for an
// installed runtime, the one environment that every window's controller is made in, and the small COM
// handler that carries the runtime's callbacks to C++. Windows only; user-interface thread only.

#include <windows.h>
#include <wrl/client.h>

#include <WebView2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/com_object.h"
#include "base/result.h"
#include "shell/webview_failure.h"

namespace quillory::shell {

template <class T>
using ComPtr = Microsoft::WRL::ComPtr<T>;

// Where users get the runtime: Microsoft's public download page for it.
inline constexpr std::string_view kWebView2RuntimePage = "https://developer.microsoft.com/microsoft-edge/webview2/";
// The reason a window cannot be made on a system without the runtime (Wine among them).
inline constexpr std::string_view kWebView2RuntimeMissing = "the Microsoft Edge WebView2 Runtime is not installed";

// The reason a window cannot be made with a runtime that lacks what the shell calls.
inline constexpr std::string_view kWebView2RuntimeTooOld =
    "the Microsoft Edge WebView2 Runtime is older than this program needs";

// What the user reads when no window can be made at all; `product` names the program.
std::string window_failure_notice(std::string_view product, const WebViewFailure& failure);

// "{what}: {the system's text for the HRESULT}".
std::string hresult_text(std::string_view what, HRESULT result);

// One COM object that answers a WebView2 callback interface (a completion or event handler: an IUnknown
// with a single Invoke) with a C++ function.
template <class Interface, class... Args>
class Handler final : public win32::ComObject<Interface> {
 public:
  using Function = std::function<HRESULT(Args...)>;

  static ComPtr<Interface> make(const IID& iid, Function function) {
    ComPtr<Interface> handler;
    handler.Attach(new Handler(iid, std::move(function)));
    return handler;
  }

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  Handler(const IID& iid, Function function) : iid_(iid), function_(std::move(function)) {}
  bool answers(REFIID riid) const override { return IsEqualIID(riid, iid_); }

  IID iid_;
  Function function_;
};

class WebView2Host : public std::enable_shared_from_this<WebView2Host> {
 public:
  using ControllerReady = std::function<void(Result<ComPtr<ICoreWebView2Controller>> controller)>;

  // Loads the loader and asks it for an installed runtime; fails as runtime_missing, with
  // kWebView2RuntimeMissing, when there is none. The webviews keep their data in `user_data` (the loader's default,
  // beside the program, when none is given).
  static std::expected<std::shared_ptr<WebView2Host>, WebViewFailure> open(
      std::optional<std::filesystem::path> user_data);
  ~WebView2Host();
  WebView2Host(const WebView2Host&) = delete;
  WebView2Host& operator=(const WebView2Host&) = delete;

  // Makes a controller in the window once the environment is ready; `ready` runs later, on this thread.
  void create_controller(HWND window, ControllerReady ready);

  // The environment's browser process has ended, and every webview made in it: the next controller is
  // made in a new environment.
  void environment_lost();

 private:
  WebView2Host() = default;
  void environment_created(HRESULT result, ICoreWebView2Environment* environment);
  void make_controller(HWND window, ControllerReady ready);

  HMODULE loader_ = nullptr;
  std::optional<std::filesystem::path> user_data_;
  bool creating_ = false;
  Result<ComPtr<ICoreWebView2Environment>> environment_ = fail("the WebView2 environment is not made yet");
  std::vector<std::pair<HWND, ControllerReady>> waiting_;
};

}  // namespace quillory::shell
