#pragma once
// The program under test as a child process, with its console output collected in a file.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's display, named here without pulling Xlib's macros into every test

namespace quillory::testing {

using namespace std::chrono_literals;

class LauncherProcess {
 public:
  // Starts the executable with these arguments and this process's environment, changed by `env` (nullopt
  // unsets a variable).
  LauncherProcess(const std::filesystem::path& executable, const std::filesystem::path& output_file,
                  const std::map<std::string, std::optional<std::string>>& env = {},
                  const std::vector<std::string>& args = {});
  ~LauncherProcess();  // kills the process if it still runs
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::string output() const;
  // Lines of the output that contain the text.
  std::vector<std::string> lines_with(const std::string& text) const;
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = 60s) const;
  bool wait_for_any_output(const std::vector<std::string>& texts, std::chrono::milliseconds limit = 60s) const;

  // The exit status (128 + signal for a signal), or nullopt when it still runs after the limit.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit = 60s);
  bool running();
  void send_signal(int signal_number) const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path output_file_;
};

// The phases of the start-up statuses in the program's output, in order.
std::vector<std::string> status_phases(const std::string& output);

// Asks the top-level X window of the process to close, as a window manager's close button does.
bool close_window_of(pid_t pid);

// The number of top-level X windows that belong to the process.
int windows_of(pid_t pid);

// The startup-notification messages ("remove: ID=…" and the like) that X clients broadcast on the root
// window while this object lives. A program that takes the focus with a startup id it was handed ends that
// id's startup notification this way.
class StartupNotifications {
 public:
  StartupNotifications();
  ~StartupNotifications();
  StartupNotifications(const StartupNotifications&) = delete;
  StartupNotifications& operator=(const StartupNotifications&) = delete;

  // True once a message containing the text has arrived; false when the limit passed first.
  bool wait_for(const std::string& text, std::chrono::milliseconds limit = 10s);
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  ::_XDisplay* display_ = nullptr;
  std::string partial_;
  std::vector<std::string> messages_;
};

}  // namespace quillory::testing
