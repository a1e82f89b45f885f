#pragma once
// Child processes: spawning with a chosen environment and standard streams, a non-blocking exit query,
// killing and waiting. Every descriptor the launcher opens is close-on-exec, so no child inherits more
// than the streams it is given.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/file_descriptor.h"

namespace quillory::platform {

// How a child ended.
struct ExitStatus {
  enum class Kind { exited, signaled };
  Kind kind = Kind::exited;
  int value = 0;  // the exit code, or the signal number

  static ExitStatus exited(int code) { return {Kind::exited, code}; }
  static ExitStatus signaled(int signal) { return {Kind::signaled, signal}; }
  bool operator==(const ExitStatus&) const = default;
};

// "SIGSEGV" for 11; empty for numbers without a name (real-time signals, out of range).
std::string signal_name(int signal);

struct SpawnRequest {
  // A path, or a bare name looked up on this process's PATH.
  std::filesystem::path program;
  // The arguments after the program name; each reaches the child as one argument.
  std::vector<std::string> arguments;
  // Empty: the launcher's own.
  std::filesystem::path working_directory;
  // The child's whole environment, "NAME=value" each.
  std::vector<std::string> environment;
  // Descriptors that become the child's standard output and error; the caller keeps its own copies.
  // -1 leaves the launcher's stream.
  int stdout_fd = -1;
  int stderr_fd = -1;
};

// A started child. Its standard input is a pipe whose write end only this object holds; closing it (or
// the launcher ending) gives the child end-of-file. Move-only. Dropping it closes the pipe but does not
// wait for the child.
class ChildProcess {
 public:
  ChildProcess(pid_t pid, FileDescriptor stdin_write_end) noexcept : pid_(pid), stdin_(std::move(stdin_write_end)) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;

  pid_t pid() const { return pid_; }

  void close_stdin() noexcept;

  // The exit status if the child has ended, without blocking. A failed query reads as still running.
  // Once reaped, the status is kept and the id is never used again, since the system may reuse it.
  std::optional<ExitStatus> try_wait() noexcept;

  // Blocks until the child ends. Empty only when the wait itself fails.
  std::optional<ExitStatus> wait() noexcept;

  // SIGKILL to this process alone; nothing once it has been reaped. Failures are ignored.
  void kill() noexcept;

 private:
  pid_t pid_ = -1;
  FileDescriptor stdin_;
  std::optional<ExitStatus> status_;
};

// Starts the child. The error is the system's text for why it could not be run, including a program
// that is missing or cannot be executed.
Result<ChildProcess> spawn(const SpawnRequest& request);

// This process's environment as "NAME=value" entries, in order.
std::vector<std::string> current_environment();

}  // namespace quillory::platform
