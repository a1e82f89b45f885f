#pragma once
// Child processes: spawning with a chosen environment and standard streams, a non-blocking exit query,
// killing and waiting. No child inherits more than the streams it is given: on Linux every descriptor the
// launcher opens is close-on-exec, on Windows only the three stream handles are listed for inheritance.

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
  // The exit code, or the signal number. A Windows exit code is 32 bits wide; codes with the top bit set
  // (crashes) read as negative here.
  int value = 0;

  static ExitStatus exited(int code) { return {Kind::exited, code}; }
  static ExitStatus signaled(int signal) { return {Kind::signaled, signal}; }
  bool operator==(const ExitStatus&) const = default;
};

// "SIGSEGV" for 11; empty for numbers without a name (real-time signals, out of range, and every number on
// Windows, which has no signals).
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
  // Files that become the child's standard output and error; the caller keeps its own copies. kNoFile
  // leaves the launcher's stream on Linux and gives the null device on Windows, where a program started
  // from the desktop has no streams to hand on.
  NativeFile stdout_fd = kNoFile;
  NativeFile stderr_fd = kNoFile;
};

// A started child. Its standard input is a pipe whose write end only this object holds; closing it (or
// the launcher ending) gives the child end-of-file. Move-only. Dropping it closes the pipe but does not
// wait for the child.
class ChildProcess {
 public:
#ifdef _WIN32
  // On Windows the child also holds its process and thread handles.
  ChildProcess(pid_t pid, FileDescriptor stdin_write_end, FileDescriptor process, FileDescriptor thread) noexcept
      : pid_(pid), stdin_(std::move(stdin_write_end)), process_(std::move(process)), thread_(std::move(thread)) {}
#else
  ChildProcess(pid_t pid, FileDescriptor stdin_write_end) noexcept : pid_(pid), stdin_(std::move(stdin_write_end)) {}
#endif
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;

  pid_t pid() const { return pid_; }
#ifdef _WIN32
  NativeFile process_handle() const { return process_.get(); }
#endif

  void close_stdin() noexcept;

  // The exit status if the child has ended, without blocking. A failed query reads as still running.
  // Once reaped, the status is kept and the id is never used again, since the system may reuse it.
  std::optional<ExitStatus> try_wait() noexcept;

  // Blocks until the child ends. Empty only when the wait itself fails.
  std::optional<ExitStatus> wait() noexcept;

  // SIGKILL (Linux) or termination with exit code 1 (Windows) to this process alone; nothing once it has
  // been reaped. Failures are ignored.
  void kill() noexcept;

 private:
  pid_t pid_ = -1;
  FileDescriptor stdin_;
#ifdef _WIN32
  FileDescriptor process_;
  FileDescriptor thread_;
#endif
  std::optional<ExitStatus> status_;
};

// Starts the child. On Windows it gets no console window and belongs to a job of the launcher that the
// system ends together with the launcher, so it never outlives it. The error is the system's text for why it could not
// be run, including a program that is missing or cannot be executed.
Result<ChildProcess> spawn(const SpawnRequest& request);

// This process's environment as "NAME=value" entries, in order.
std::vector<std::string> current_environment();

}  // namespace quillory::platform
