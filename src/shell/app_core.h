#pragma once
// What the application handle refers to: the state that the shells of every platform keep alike, and each
// platform's own part. Private to the shell.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/application.h"

#ifndef _WIN32
#include "shell/downloads.h"
#include "shell/gobject_ref.h"
#endif

namespace quillory::shell::detail {

struct AppCore : std::enable_shared_from_this<AppCore> {
  ShellConfig config;
  CommandTable commands;
  std::vector<Plugin> plugins;  // those that have been set up, in order
  SetupStep setup;
  RunEventCallback on_event;

  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  std::vector<std::unique_ptr<Window>> closed_windows;  // deleted once their destruction is over

  mutable std::mutex labels_mutex;
  std::set<std::string, std::less<>> labels;  // mirrors `windows` for other threads

  std::atomic<bool> ended{false};
  bool started = false;
  bool exit_requested = false;
  int exit_status = 0;
  bool finished = false;

#ifdef _WIN32
  // A hidden top-level window: tasks for the user-interface thread are posted to it, and it hears of the
  // session's end.
  HWND task_window = nullptr;
  bool com_ready = false;
  std::shared_ptr<WebView2Host> webview_host;

  // No window can be shown at all (`reason` says why): later, the application's exit is requested with
  // status 1 and the user is told; the loop ends once they have read it.
  void end_without_windows(const WebViewFailure& failure);
#else
  GObjectRef<GtkApplication> gtk_app;
  bool gtk_ready = false;
  GObjectRef<WebKitWebContext> web_context;
  GObjectRef<WebKitNetworkSession> network_session;
  std::unique_ptr<DownloadSaver> downloads;
  std::vector<guint> signal_sources;

  void ensure_web_context();
  void watch_termination_signals();
#endif

  ~AppCore();  // the platform's own part goes first, after the windows

  AppHandle handle() { return AppHandle(shared_from_this()); }

  // Answers one message of a window's bridge: judged by what the shell knows of the page, then dispatched.
  std::string answer_bridge_message(Window& window, std::string_view text);
  // A window's native side is gone: forget its label and delete it once its destruction is over; the last
  // window closed asks the application to exit.
  void window_destroyed(Window& window);
  void begin_exit(int status = 0);
#ifdef _WIN32
  // A window's webview could not be made or was lost for good: the user is told and the run ends with
  // status 1.
  void webview_failed(Window& window, const WebViewFailure& failure);
#endif
  // Takes a new window under its label.
  Window* keep_window(std::unique_ptr<Window> window);

  // Platform parts.
  void prepare();                // once the configuration is in place, before the plug-ins run
  void start_platform();         // when the application starts, before the setup step
  void wake_loop();              // the event loop looks at the exit request again
  void delete_closed_windows();  // later, on the user-interface thread
};

}  // namespace quillory::shell::detail
