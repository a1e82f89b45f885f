/*
 * Starts a program with its output going to a file and watches it from outside: by rereading that
 * file, by polling for its exit, and through the X server. Since the file is read afresh for each
 * question, the output stays available after the program has ended. The process is reaped in
 * wait_for_exit, which stores the status; running() and the destructor go through it, so later
 * calls answer from the stored value. The window functions open their own display connection per
 * call and find windows by process id, while StartupNotifications keeps one open and must exist
 * before the messages it is to catch are sent.
 */
#include "support/launcher_process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

extern char** environ;

namespace quillory::testing {

LauncherProcess::LauncherProcess(const std::filesystem::path& executable, const std::filesystem::path& output_file,
                                 const std::map<std::string, std::optional<std::string>>& env,
                                 const std::vector<std::string>& args)
    : output_file_(output_file) {
  // Inherited variables named in env are dropped first and those with a value are added back, so
  // an entry without a value unsets the variable for the child.
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    if (!env.contains(text.substr(0, text.find('=')))) variables.push_back(text);
  }
  for (const auto& [name, value] : env) {
    if (value) variables.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  // Pointers are taken only once the list is complete, because growing the vector could move the
  // strings.
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // This must follow the open of standard output. Both streams then share one file offset, so they
  // append to each other's text instead of overwriting it.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::string program = executable.string();
  std::vector<std::string> words = args;
  std::vector<char*> argv{program.data()};
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // posix_spawn returns the error number itself, so rc and not errno goes into the message. The
  // path is used as given, without a search of PATH.
  const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("could not start " + program + ": " + std::strerror(rc));
}

LauncherProcess::~LauncherProcess() {
  // Asking first reaps a child that has already ended, so the signal cannot reach an unrelated
  // process that was given the same pid. The wait after the kill keeps a zombie from being left
  // behind.
  if (running()) {
    ::kill(pid_, SIGKILL);
    wait_for_exit(10s);
  }
}

std::string LauncherProcess::output() const {
  std::ifstream in(output_file_, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> LauncherProcess::lines_with(const std::string& text) const {
  std::vector<std::string> found;
  std::istringstream lines(output());
  for (std::string line; std::getline(lines, line);) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

bool LauncherProcess::wait_for_output(const std::string& text, std::chrono::milliseconds limit) const {
  return wait_for_any_output({text}, limit);
}

bool LauncherProcess::wait_for_any_output(const std::vector<std::string>& texts,
                                          std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // The output is examined before the deadline, so even a zero limit gets one look, and text
    // printed before the call counts too.
    const std::string seen = output();
    for (const auto& text : texts) {
      if (seen.find(text) != std::string::npos) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

std::optional<int> LauncherProcess::wait_for_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status_) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Death by a signal is reported as 128 plus its number, as shells do: SIGKILL, 9, gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    // With WNOHANG a result of 0 means still running, and a negative one means that waiting failed
    // and would not get better. Either way out leaves the status empty.
    if (done < 0 || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(20ms);
  }
  return status_;
}

bool LauncherProcess::running() { return !wait_for_exit(0ms); }

void LauncherProcess::send_signal(int signal_number) const { ::kill(pid_, signal_number); }

std::vector<std::string> status_phases(const std::string& output) {
  std::vector<std::string> phases;
  std::istringstream lines(output);
  const std::string marker = "] launcher://status ";
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(marker);
    if (at == std::string::npos) continue;
    // The last argument turns off exceptions, so a line caught half written is skipped. Repeated
    // phases are kept, one entry per status line.
    const auto status = nlohmann::json::parse(line.substr(at + marker.size()), nullptr, false);
    if (!status.is_discarded()) phases.push_back(status.value("phase", ""));
  }
  return phases;
}

namespace {

// Calls `visit` for every top-level window of the display that carries the process id.
void for_windows_of(pid_t pid, const std::function<void(Display*, ::Window)>& visit) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return;
  // True means look up without creating: if the atom does not exist, no window can carry the
  // property and the search is skipped.
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  ::Window root = DefaultRootWindow(display);
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (pid_atom != None && XQueryTree(display, root, &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0;
      unsigned long left = 0;
      unsigned char* data = nullptr;
      // Success alone proves nothing, since a window without the property also yields it; the
      // checks of data and items decide.
      if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &left,
                             &data) == Success &&
          data != nullptr) {
        // Xlib hands out 32-bit properties as an array of long, which is 8 bytes wide on 64-bit
        // Linux, hence the cast to unsigned long.
        if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid)
          visit(display, children[i]);
        XFree(data);
      }
    }
    if (children != nullptr) XFree(children);
  }
  XCloseDisplay(display);
}

}  // namespace

// Sends the close request a window manager would send, so the program goes through its own closing
// path. True means that a request was sent, not that the window has closed; the caller still has
// to wait for the exit.
bool close_window_of(pid_t pid) {
  bool sent = false;
  for_windows_of(pid, [&](Display* display, ::Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the event to the client that created the
    // window.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    sent = true;
  });
  return sent;
}

int windows_of(pid_t pid) {
  int count = 0;
  for_windows_of(pid, [&](Display*, ::Window) { ++count; });
  return count;
}

StartupNotifications::StartupNotifications() : display_(XOpenDisplay(nullptr)) {
  if (display_ == nullptr) return;
  // The messages are sent to the root window with this mask.
  XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
  // Waits until the server has processed the selection, so a message sent right after construction
  // is not missed.
  XSync(display_, False);
}

StartupNotifications::~StartupNotifications() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

bool StartupNotifications::wait_for(const std::string& text, std::chrono::milliseconds limit) {
  if (display_ == nullptr) return false;
  const Atom begin = XInternAtom(display_, "_NET_STARTUP_INFO_BEGIN", False);
  const Atom more = XInternAtom(display_, "_NET_STARTUP_INFO", False);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    // Completed messages are kept across calls, so one that arrived during an earlier wait still
    // matches.
    for (const auto& message : messages_) {
      if (message.find(text) != std::string::npos) return true;
    }
    if (std::chrono::steady_clock::now() > deadline) return false;
    // XNextEvent blocks on an empty queue; asking XPending first keeps the deadline in force.
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != ClientMessage || event.xclient.format != 8) continue;
      if (event.xclient.message_type == begin) partial_.clear();
      if (event.xclient.message_type != begin && event.xclient.message_type != more) continue;
      // A message comes in pieces of 20 bytes; the last ends with a NUL.
      const std::string piece(event.xclient.data.b, sizeof event.xclient.data.b);
      const auto end = piece.find('\0');
      // Without a NUL, end is npos and the whole piece is appended. A text of 45 bytes arrives as
      // 20, 20 and 5 bytes, the last followed by the NUL that completes it.
      partial_ += piece.substr(0, end);
      if (end != std::string::npos) messages_.push_back(std::exchange(partial_, {}));
    }
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace quillory::testing
