#pragma once
// The stand-in runtime's state on the window's thread: its task queue (a hidden window, as the runtime
// calls back through the thread's message loop, never inside the call that asked), the faults a test
// asked for, and the webviews the test's commands go to.

#include <windows.h>

#include <functional>

#include "webview2_standin/channel.h"

namespace quillory::standin {

class WebView;

// What a test asked to go wrong (commands fail_environment, fail_controller, without_webview2_2).
struct Faults {
  HRESULT environment = S_OK;
  HRESULT controller = S_OK;
  bool without_webview2_2 = false;
};

// Starts the queue on the calling thread; false when the caller has no single-threaded COM apartment, as
// the runtime requires.
HRESULT start_runtime();
// Runs the task later on the runtime's thread, from its message loop.
void post(std::function<void()> task);
bool on_runtime_thread();
// Reads the control file now (also done every 50 ms while the loop runs).
void read_commands();
Faults& faults();

// The webview that commands for "the page" go to: the newest one still open.
void add_webview(WebView* webview);
void remove_webview(WebView* webview);
// Every open webview: a browser process that ends takes them all.
void for_each_webview(const std::function<void(WebView&)>& action);

}  // namespace quillory::standin
