#include "webview2_standin/runtime.h"

#include <objbase.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include "webview2_standin/webview.h"

namespace quillory::standin {
namespace {

constexpr UINT kRunTask = WM_APP + 7;
constexpr UINT_PTR kReadCommands = 1;
constexpr UINT kReadEveryMs = 50;

HWND queue = nullptr;
DWORD thread = 0;
// Plain pointers without a reference, in order of creation; WebView::close() takes its own out.
std::vector<WebView*> webviews;
// Commands for a page that arrived before any webview existed.
std::deque<Json> waiting;

// Base 0 lets a string carry its 0x prefix: "0x80004005" is read as 2147500037 and becomes the
// negative HRESULT E_FAIL. The numbers 2147500037 and -2147467259 give the same value.
HRESULT parse_hresult(const Json& value) {
  if (value.is_number_integer()) return static_cast<HRESULT>(value.get<long long>());
  if (value.is_string()) return static_cast<HRESULT>(std::stoul(value.get<std::string>(), nullptr, 0));
  return E_FAIL;
}

void dispatch(const Json& command) {
  const std::string what = command.value("do", "");
  if (what == "fail_environment") {
    faults().environment = parse_hresult(command.value("hresult", Json("0x80004005")));
  } else if (what == "fail_controller") {
    faults().controller = parse_hresult(command.value("hresult", Json("0x80004005")));
  } else if (what == "without_webview2_2") {
    faults().without_webview2_2 = command.value("on", true);
  } else if (what == "process_failed" && command.value("kind", "") == "browser_process_exited") {
    // The browser process serves every webview of the environment.
    std::vector<ComPtr<WebView>> all;
    for_each_webview([&](WebView& webview) { all.emplace_back(&webview); });
    for (auto& webview : all) webview->command(command);
    if (all.empty()) waiting.push_back(command);
    return;
  } else if (!webviews.empty()) {
    // The reference keeps the webview alive for the length of the call.
    ComPtr<WebView> newest(webviews.back());
    newest->command(command);
    return;
  } else {
    waiting.push_back(command);
    return;
  }
  record("command", {{"do", what}});
}

LRESULT CALLBACK queue_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTask) {
    // The message carries the ownership of the task, so it is freed after the run together with
    // the references it captured.
    std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(lparam));
    (*task)();
    return 0;
  }
  if (message == WM_TIMER && wparam == kReadCommands) {
    read_commands();
    return 0;
  }
  return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace

Faults& faults() {
  static Faults state;
  return state;
}

HRESULT start_runtime() {
  APTTYPE type{};
  APTTYPEQUALIFIER qualifier{};
  const HRESULT apartment = ::CoGetApartmentType(&type, &qualifier);
  if (FAILED(apartment)) return apartment;
  if (type != APTTYPE_STA && type != APTTYPE_MAINSTA) return RPC_E_CHANGED_MODE;
  // A second environment on the same thread shares the queue; another thread is turned away.
  if (queue != nullptr) return thread == ::GetCurrentThreadId() ? S_OK : RPC_E_WRONG_THREAD;
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW queue_class{};
  queue_class.cbSize = sizeof(queue_class);
  queue_class.lpfnWndProc = &queue_procedure;
  queue_class.hInstance = instance;
  queue_class.lpszClassName = L"QuilloryWebView2StandInQueue";
  ::RegisterClassExW(&queue_class);
  queue = ::CreateWindowExW(0, queue_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (queue == nullptr) return HRESULT_FROM_WIN32(::GetLastError());
  thread = ::GetCurrentThreadId();
  ::SetTimer(queue, kReadCommands, kReadEveryMs, nullptr);
  return S_OK;
}

void post(std::function<void()> task) {
  // A window message can carry just a pointer, hence the heap copy. The window procedure frees it,
  // or this function does when the message could not be posted.
  auto* posted = new std::function<void()>(std::move(task));
  if (queue == nullptr || !::PostMessageW(queue, kRunTask, 0, reinterpret_cast<LPARAM>(posted))) delete posted;
}

bool on_runtime_thread() { return ::GetCurrentThreadId() == thread; }

void read_commands() {
  for (const Json& command : take_commands()) dispatch(command);
}

void add_webview(WebView* webview) {
  webviews.push_back(webview);
  // The list is emptied before the loop because dispatch() may append to it. The webview is
  // already registered by then, so page commands reach it and do not go back to waiting.
  auto pending = std::move(waiting);
  waiting.clear();
  for (const Json& command : pending) dispatch(command);
}

void remove_webview(WebView* webview) { std::erase(webviews, webview); }

void for_each_webview(const std::function<void(WebView&)>& action) {
  // Works on a copy, so the action may add or remove webviews.
  const auto all = webviews;
  for (WebView* webview : all) action(*webview);
}

}  // namespace quillory::standin
