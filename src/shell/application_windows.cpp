#include "shell/application.h"

#include <objbase.h>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/win32.h"
#include "shell/app_core.h"
#include "shell/webview2_host.h"

namespace quillory::shell {
namespace detail {
namespace {

constexpr const wchar_t* kTaskWindowClass = L"QuilloryShellTasks";
// Tasks for the user-interface thread: lParam is a Task the window procedure runs and deletes.
constexpr UINT kRunTask = WM_APP + 1;

using Task = std::pair<std::shared_ptr<AppCore>, std::function<void()>>;

// The task window is also where the application hears that the session ends: Windows asks every top-level
// window (hidden ones too, but never message-only ones) and may end the process as soon as they have all
// answered WM_ENDSESSION. So the exit runs inside it, as a close does; the engine's stop takes a couple of
// seconds at most, well within the time Windows gives before it offers to end the program anyway.
LRESULT CALLBACK task_window_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kRunTask: {
      std::unique_ptr<Task> task(reinterpret_cast<Task*>(lparam));
      if (!task->first->ended) task->second();
      return 0;
    }
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION: {
      auto* core = reinterpret_cast<AppCore*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      if (wparam != FALSE && core != nullptr && !core->ended) {
        logs::shell().info("the session is ending; closing as for a closed window");
        // Set only while the exit runs: shown by Windows should the stop outlast its patience, and never
        // offered as a reason to hold the session up from the start.
        ::ShutdownBlockReasonCreate(hwnd, L"Stopping the Quillory engine.");
        core->begin_exit();
        ::ShutdownBlockReasonDestroy(hwnd);
      }
      return 0;
    }
    default:
      return ::DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

// Runs the function on the user-interface thread, later, unless the application has ended by then.
Status post_task(const std::shared_ptr<AppCore>& core, std::function<void()> function) {
  if (core->ended) return fail("the application has ended");
  if (core->task_window == nullptr) return fail("the application has not started");
  auto* posted = new Task(core, std::move(function));
  if (!::PostMessageW(core->task_window, kRunTask, 0, reinterpret_cast<LPARAM>(posted))) {
    delete posted;
    return fail(win32::last_error_text());
  }
  return {};
}

}  // namespace

AppCore::~AppCore() {
  windows.clear();
  closed_windows.clear();
  webview_host.reset();
  if (task_window != nullptr) {
    // Tasks still queued are dropped with their window's queue; their memory goes with the process.
    ::DestroyWindow(task_window);
  }
  if (com_ready) ::CoUninitialize();
}

void AppCore::prepare() {}

void AppCore::wake_loop() {
  if (task_window != nullptr) ::PostMessageW(task_window, WM_NULL, 0, 0);
}

void AppCore::delete_closed_windows() {
  // After the window's own messages are over: the task runs from the loop, never inside them.
  [[maybe_unused]] auto posted = post_task(shared_from_this(), [this] { closed_windows.clear(); });
}

}  // namespace detail

using detail::AppCore;

Status AppHandle::run_on_ui(std::function<void(const AppHandle& app)> task) const {
  return detail::post_task(core_, [core = core_, task = std::move(task)] { task(AppHandle(core)); });
}

Result<Window*> AppHandle::create_window(const WindowOptions& options) const {
  auto& core = *core_;
  if (core.task_window == nullptr) return fail("the application has not started");
  if (core.windows.contains(options.label))
    return fail(fmt::format("a window labelled {} already exists", options.label));
  if (!core.webview_host) {
    auto host = WebView2Host::open(
        core.config.website_data ? std::optional<std::filesystem::path>(core.config.website_data->data) : std::nullopt);
    if (!host) {
      core.end_without_windows(host.error());
      return fail(host.error().text);
    }
    core.webview_host = std::move(*host);
  }
  AppCore* raw = core_.get();
  auto window = Window::create(
      options,
      WindowServices{
          .webview_host = core.webview_host,
          .assets = core.config.assets,
          .on_bridge_message = [raw](Window& w, std::string_view text) { return raw->answer_bridge_message(w, text); },
          .on_destroyed = [raw](Window& w) { raw->window_destroyed(w); },
          .on_webview_failed = [raw](Window& w, const WebViewFailure& failure) { raw->webview_failed(w, failure); },
          .navigation = {.own_pages = core.config.access, .open_externally = core.config.open_externally},
      });
  if (!window) return fail(window.error());
  Window* created = core.keep_window(std::move(*window));
  // Shown as the program was asked to start (a shortcut may say minimised or maximised).
  ::ShowWindow(created->hwnd(), SW_SHOWDEFAULT);
  return created;
}

namespace detail {

void AppCore::end_without_windows(const WebViewFailure& failure) {
  // Once the caller's step is over: the message box waits for the user.
  [[maybe_unused]] auto told =
      post_task(shared_from_this(), [this, notice = window_failure_notice(config.info.name, failure)] {
        // The exit comes first: what runs is stopped, and later starts wait for this instance to end rather
        // than hand over to one that nobody can see. Once the user has read the notice the process ends.
        begin_exit(1);
        if (config.tell_user) config.tell_user(config.info.name, notice);
      });
}

void AppCore::webview_failed(Window& window, const WebViewFailure& failure) {
  // The window shows nothing and never will: the user is told as when no window can be made at all, once
  // the runtime's callback is over (the message box waits for the user). The exit comes first, as there:
  // while the notice is up, a second start must not hand over to this instance and bring the blank window
  // back.
  [[maybe_unused]] auto told = post_task(shared_from_this(), [this, label = window.label(), failure] {
    if (Window* failed = AppHandle(shared_from_this()).window(label)) ::ShowWindow(failed->hwnd(), SW_HIDE);
    begin_exit(1);
    if (config.tell_user) config.tell_user(config.info.name, window_failure_notice(config.info.name, failure));
  });
}

void AppCore::start_platform() {
  // WebView2 lives in a single-threaded apartment on the user-interface thread. The shell's handing of
  // addresses to other programs asks COM to leave out the old DDE way of starting them, as Microsoft asks
  // of every caller of ShellExecute.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  com_ready = SUCCEEDED(com);
  if (!com_ready) logs::shell().warn("{}", hresult_text("could not start COM", com));

  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW task_class{};
  task_class.cbSize = sizeof(task_class);
  task_class.lpfnWndProc = &task_window_procedure;
  task_class.hInstance = instance;
  task_class.lpszClassName = kTaskWindowClass;
  ::RegisterClassExW(&task_class);  // fails harmlessly when an earlier application registered it
  // Top-level, so that it hears of the session's end, but never shown and never in the task bar.
  task_window = ::CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kTaskWindowClass, L"", WS_POPUP, 0, 0, 0, 0,
                                  nullptr, nullptr, instance, nullptr);
  if (task_window == nullptr) {
    logs::shell().error("could not make the shell's task window: {}", win32::last_error_text());
    return;
  }
  // Read only at the session's end; the window goes before the core does.
  ::SetWindowLongPtrW(task_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

}  // namespace detail

int Application::run(RunEventCallback on_event) {
  start(std::move(on_event));
  MSG message;
  while (!core_->exit_requested) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      // WM_QUIT (or a broken queue): the session is ending; the application exits like any other way.
      core_->begin_exit();
      break;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  finish();
  return core_->exit_status;
}

}  // namespace quillory::shell
