#pragma once
// The program under test as a child process, with its console output collected in a file.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace quillory::testing
