#pragma once
// The application: the windows by label, the command bridge, the events sent to pages, plug-ins, and the
// event loop with its lifecycle events. The same interface on every platform: GTK's application object and
// main loop on Linux, a Win32 message loop with WebView2 on Windows.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/assets.h"
#include "shell/commands.h"
#include "shell/desktop.h"
#include "shell/navigation_handoff.h"
#include "shell/page_access.h"
#include "shell/window.h"

namespace quillory::shell {

struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
};

// Where the webviews keep cookies, storage and caches between runs.
struct WebsiteDataDirs {
  std::filesystem::path data;
  std::filesystem::path cache;
};

struct ShellConfig {
  AppInfo info;
  std::string application_id;  // GTK's application id; empty for none, and then no GTK application object
  std::shared_ptr<const AssetTable> assets;
  AccessPolicy access;
  std::optional<WebsiteDataDirs> website_data;  // none: nothing is kept between runs
  // Where files that pages offer for download are saved.
  std::filesystem::path downloads = user_downloads_dir();
  // How addresses that leave the windows (web and mail) reach the user's own programs.
  UriOpener open_externally = open_in_default_handler;
#ifdef _WIN32
  // What the user must be told when the shell cannot open a window at all (the WebView2 runtime is not
  // installed). The application's exit, with status 1, has been requested just before, and the loop ends
  // once this returns. A message box by default; it waits for the user, so tests hand in their own.
  std::function<void(const std::string& title, const std::string& text)> tell_user = show_message_box;
#endif
};

enum class RunEvent {
  ready,           // the loop runs; the setup step has been called
  exit_requested,  // the application is about to exit, e.g. its last window was closed
  exit,            // the loop has ended
};

namespace detail {
struct AppCore;
}

// A cheap, copyable reference to the running application. The members marked "any thread" may be used
// from any thread; everything else belongs to the user-interface thread.
class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}

  // Any thread.
  const AppInfo& info() const;
  const AccessPolicy& access() const;
  bool has_window(std::string_view label) const;
  // Runs the task on the user-interface thread, later; fails once the application has ended.
  Status run_on_ui(std::function<void(const AppHandle& app)> task) const;
  // Sends an event to every page of every window that listens to it and may use the bridge.
  Status emit(std::string_view event, const Json& payload) const;
  // Asks the application to exit with this process status (once; later requests change nothing).
  void request_exit(int status = 0) const;

  // User-interface thread.
  Result<Window*> create_window(const WindowOptions& options) const;
  Window* window(std::string_view label) const;
  std::vector<Window*> windows() const;

 private:
  std::shared_ptr<detail::AppCore> core_;
};

enum class PluginStart {
  proceed,
  end_process,  // this process has nothing more to do; it ends with status 0 before any window exists
};

struct Plugin {
  std::string name;
  std::function<Result<PluginStart>(const AppHandle& app)> setup;
  // As soon as the exit is requested, before the `exit_requested` event (whose handling may take a while):
  // what no longer makes sense for an application on its way out stops here. May be empty.
  std::function<void(const AppHandle& app)> on_exit_requested;
  std::function<void(const AppHandle& app)> on_exit;  // after the exit event; may be empty
};

using SetupStep = std::function<void(const AppHandle& app)>;
using RunEventCallback = std::function<void(const AppHandle& app, RunEvent event)>;

class Application {
 public:
  Application(Application&&) noexcept;
  Application& operator=(Application&&) noexcept;
  ~Application();

  AppHandle handle() const;

  // Starts the platform's shell, runs the setup step and reports `ready`; the caller then runs the loop itself. Tests
  // use this to drive the loop step by step.
  void start(RunEventCallback on_event);
  bool exit_requested() const;
  // Reports `exit` and runs the plug-ins' exit handling, last plug-in first. Once only.
  void finish();

  // start(), the loop until an exit is requested, finish(). Returns the status the exit was requested with.
  int run(RunEventCallback on_event);

 private:
  friend class Builder;
  explicit Application(std::shared_ptr<detail::AppCore> core);
  std::shared_ptr<detail::AppCore> core_;
};

class Builder {
 public:
  Builder();
  Builder& plugin(Plugin plugin);
  Builder& setup(SetupStep step);
  Builder& commands(CommandTable table);

  // Sets up the plug-ins in registration order and stops at the first that fails. Nothing when a plug-in
  // ended the process's work.
  Result<std::optional<Application>> build(ShellConfig config);

 private:
  std::vector<Plugin> plugins_;
  SetupStep setup_;
  CommandTable commands_;
};

}  // namespace quillory::shell
