// What the end-to-end run under Wine does to the program's window from outside, as the user and Windows
// would, and the stand-in for the user's default program for web and mail addresses:
//   window_probe state           prints the main window's state as JSON (and how many there are)
//   window_probe minimize|close  minimises the main window, or closes it as its close button does
//   window_probe opened <file> <address>   appends the address to the file (registered as the handler)

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr const wchar_t* kWindowClass = L"QuilloryWindow";

std::vector<HWND> main_windows() {
  std::vector<HWND> found;
  ::EnumWindows(
      [](HWND hwnd, LPARAM windows) -> BOOL {
        wchar_t name[64];
        if (::GetClassNameW(hwnd, name, 64) > 0 && std::wstring(name) == kWindowClass) {
          reinterpret_cast<std::vector<HWND>*>(windows)->push_back(hwnd);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

std::string utf8(const std::wstring& text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
  return out;
}

int state() {
  const auto windows = main_windows();
  if (windows.empty()) {
    std::printf("{\"count\":0}\n");
    return 0;
  }
  const HWND hwnd = windows.front();
  RECT outer{};
  RECT client{};
  ::GetWindowRect(hwnd, &outer);
  ::GetClientRect(hwnd, &client);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  ::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor);
  wchar_t title[256] = L"";
  ::GetWindowTextW(hwnd, title, 256);
  const RECT& work = monitor.rcWork;
  std::printf(
      "{\"count\":%zu,\"title\":\"%s\",\"visible\":%s,\"minimized\":%s,\"foreground\":%s,\"client\":[%ld,%ld],"
      "\"outer\":[%ld,%ld,%ld,%ld],\"work\":[%ld,%ld,%ld,%ld],\"dpi\":%u}\n",
      windows.size(), utf8(title).c_str(), ::IsWindowVisible(hwnd) ? "true" : "false",
      ::IsIconic(hwnd) ? "true" : "false", ::GetForegroundWindow() == hwnd ? "true" : "false", client.right,
      client.bottom, outer.left, outer.top, outer.right, outer.bottom, work.left, work.top, work.right, work.bottom,
      ::GetDpiForWindow(hwnd));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"state") return state();
  if (command == L"opened" && argc > 3) {
    std::ofstream(argv[2], std::ios::app | std::ios::binary) << utf8(argv[3]) << "\n";
    return 0;
  }
  const auto windows = main_windows();
  if (windows.empty()) return 2;
  if (command == L"minimize") return ::ShowWindow(windows.front(), SW_MINIMIZE) >= 0 ? 0 : 1;
  if (command == L"close") return ::PostMessageW(windows.front(), WM_CLOSE, 0, 0) ? 0 : 1;
  std::fprintf(stderr, "window_probe: state | minimize | close | opened <file> <address>\n");
  return 2;
}
