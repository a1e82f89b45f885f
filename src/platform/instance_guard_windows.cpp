#include "platform/instance_guard.h"

#include <utility>

#include "platform/win32.h"

namespace quillory::platform {

struct HandoverListener::State {
  std::wstring window_class;
  HWND window = nullptr;
  OnMessage on_message;
};

namespace {

LRESULT CALLBACK handover_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return 0;
    }
    case WM_COPYDATA: {
      auto* state = reinterpret_cast<HandoverListener::State*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (state != nullptr && data != nullptr) {
        HandoverMessage handover{.tag = static_cast<std::uint32_t>(data->dwData)};
        if (data->lpData != nullptr) handover.payload.assign(static_cast<const char*>(data->lpData), data->cbData);
        state->on_message(handover);
      }
      return 1;
    }
    case WM_DESTROY:
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      return 0;
    default:
      return ::DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

Result<LockAttempt> InstanceLock::try_acquire(const InstanceNames& names) {
  HANDLE mutex = ::CreateMutexW(nullptr, TRUE, win32::to_wide(names.mutex).c_str());
  const DWORD error = ::GetLastError();
  // Only an existing mutex can refuse us: one made by a process with other rights, such as an elevated
  // instance, whose default security admits only its own kind.
  if (mutex == nullptr && error == ERROR_ACCESS_DENIED) return LockAttempt{.lock = {}, .holder_out_of_reach = true};
  if (mutex == nullptr) return fail(win32::error_text(error));
  if (error == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return LockAttempt{};
  }
  LockAttempt attempt;
  attempt.lock.emplace(InstanceLock(FileDescriptor(mutex)));
  return attempt;
}

HandoverListener::HandoverListener(std::unique_ptr<State> state) : state_(std::move(state)) {}

HandoverListener::~HandoverListener() {
  if (state_->window != nullptr) ::DestroyWindow(state_->window);
  ::UnregisterClassW(state_->window_class.c_str(), ::GetModuleHandleW(nullptr));
}

Result<std::unique_ptr<HandoverListener>> HandoverListener::start(const InstanceNames& names, OnMessage on_message) {
  auto state = std::make_unique<State>();
  state->window_class = win32::to_wide(names.window_class);
  state->on_message = std::move(on_message);
  const HINSTANCE module = ::GetModuleHandleW(nullptr);

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = handover_window_procedure;
  window_class.hInstance = module;
  window_class.lpszClassName = state->window_class.c_str();
  if (::RegisterClassExW(&window_class) == 0) return fail("register window class: " + win32::last_error_text());

  // No taskbar entry, never the focus, nothing to see: a tool window of size 0 that only takes messages.
  const std::wstring title = win32::to_wide(names.window_title);
  state->window = ::CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TRANSPARENT | WS_EX_LAYERED | WS_EX_TOOLWINDOW,
                                    state->window_class.c_str(), title.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr, module,
                                    state.get());
  if (state->window == nullptr) {
    const std::string error = win32::last_error_text();
    ::UnregisterClassW(state->window_class.c_str(), module);
    return fail("create window: " + error);
  }
  // A top-level pop-up that is "visible" is what FindWindow reliably sees; with no size it shows nothing.
  ::SetWindowLongPtrW(state->window, GWL_STYLE, static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE));
  // An elevated instance would otherwise never hear from a start without elevation: Windows drops
  // messages sent up to a higher integrity level. The hand-over is all this window takes, and it is
  // checked like any other. Without elevation there is nothing to let through, so a refusal changes nothing.
  ::ChangeWindowMessageFilterEx(state->window, WM_COPYDATA, MSGFLT_ALLOW, nullptr);
  return std::unique_ptr<HandoverListener>(new HandoverListener(std::move(state)));
}

Result<HandoverDelivery> send_handover(const InstanceNames& names, const HandoverMessage& message,
                                       std::chrono::milliseconds limit) {
  const HWND window =
      ::FindWindowW(win32::to_wide(names.window_class).c_str(), win32::to_wide(names.window_title).c_str());
  if (window == nullptr) return HandoverDelivery::nobody_listening;

  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  // The running instance may bring its window to the front only with our leave, since we are the
  // process the user just started.
  if (owner != 0) ::AllowSetForegroundWindow(owner);

  COPYDATASTRUCT data{};
  data.dwData = message.tag;
  data.cbData = static_cast<DWORD>(message.payload.size());
  data.lpData = const_cast<char*>(message.payload.data());
  DWORD_PTR answer = 0;
  if (::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                            static_cast<UINT>(limit.count()), &answer) == 0) {
    const DWORD error = ::GetLastError();
    // The window went while we waited: its instance stopped serving on its way out.
    if (error == ERROR_INVALID_WINDOW_HANDLE || !::IsWindow(window)) return HandoverDelivery::nobody_listening;
    if (error == ERROR_ACCESS_DENIED) {
      return fail("the running instance runs with other rights and does not take our message: " +
                  win32::error_text(error));
    }
    return fail(win32::error_text(error));
  }
  return HandoverDelivery::delivered;
}

}  // namespace quillory::platform
