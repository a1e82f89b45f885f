#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include "base/system_error.h"

extern char** environ;

namespace quillory::platform {
namespace {

ExitStatus decode(int raw) {
  if (WIFSIGNALED(raw)) return ExitStatus::signaled(WTERMSIG(raw));
  return ExitStatus::exited(WEXITSTATUS(raw));
}

// Copies of descriptors land above the standard streams. If the launcher itself was started with a
// standard stream closed, a new descriptor can land on 0..2; in the child, moving it into place could then
// be a no-op that leaves close-on-exec set, or overwrite another stream before that one is moved.
constexpr int kAboveStandardStreams = 3;

struct SpawnAttributes {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnAttributes() {
    ::posix_spawnattr_init(&attr);
    ::posix_spawn_file_actions_init(&actions);
  }
  ~SpawnAttributes() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

}  // namespace

std::string signal_name(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  if (abbreviation == nullptr) return {};
  return std::string("SIG") + abbreviation;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_(std::move(other.stdin_)),
      status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    pid_ = std::exchange(other.pid_, -1);
    stdin_ = std::move(other.stdin_);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

void ChildProcess::close_stdin() noexcept { stdin_.reset(); }

std::optional<ExitStatus> ChildProcess::try_wait() noexcept {
  if (status_ || pid_ <= 0) return status_;
  int raw = 0;
  pid_t result;
  do {
    result = ::waitpid(pid_, &raw, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == pid_) status_ = decode(raw);
  // ECHILD: someone else reaped it. Its id may already belong to another process, so forget it.
  if (result < 0 && errno == ECHILD) pid_ = -1;
  return status_;
}

std::optional<ExitStatus> ChildProcess::wait() noexcept {
  if (status_ || pid_ <= 0) return status_;
  int raw = 0;
  pid_t result;
  do {
    result = ::waitpid(pid_, &raw, 0);
  } while (result < 0 && errno == EINTR);
  if (result == pid_) status_ = decode(raw);
  if (result < 0 && errno == ECHILD) pid_ = -1;
  return status_;
}

void ChildProcess::kill() noexcept {
  // Until it is reaped the id cannot be reused, so the signal reaches our child or nobody.
  if (!status_ && pid_ > 0) ::kill(pid_, SIGKILL);
}

Result<ChildProcess> spawn(const SpawnRequest& request) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  FileDescriptor raw_read(pipe_fds[0]);
  FileDescriptor write_end(pipe_fds[1]);
  auto read_end = duplicate(raw_read.get(), kAboveStandardStreams);
  if (!read_end) return fail(read_end.error());

  std::optional<FileDescriptor> out;
  std::optional<FileDescriptor> err;
  if (request.stdout_fd >= 0) {
    auto copy = duplicate(request.stdout_fd, kAboveStandardStreams);
    if (!copy) return fail(copy.error());
    out.emplace(std::move(*copy));
  }
  if (request.stderr_fd >= 0) {
    auto copy = duplicate(request.stderr_fd, kAboveStandardStreams);
    if (!copy) return fail(copy.error());
    err.emplace(std::move(*copy));
  }

  SpawnAttributes setup;
  ::posix_spawn_file_actions_adddup2(&setup.actions, read_end->get(), STDIN_FILENO);
  if (out) ::posix_spawn_file_actions_adddup2(&setup.actions, out->get(), STDOUT_FILENO);
  if (err) ::posix_spawn_file_actions_adddup2(&setup.actions, err->get(), STDERR_FILENO);
  if (!request.working_directory.empty()) {
    ::posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_directory.c_str());
  }
  // The child starts with no blocked signals and default dispositions, whatever this process (or the
  // thread that spawns) has set up for itself.
  sigset_t none;
  sigset_t all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  ::posix_spawnattr_setsigmask(&setup.attr, &none);
  ::posix_spawnattr_setsigdefault(&setup.attr, &all);
  ::posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  const std::string program = request.program.native();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : request.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : request.environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  // glibc reports a failed exec (missing program, no permission, bad working directory) here, as the
  // return value, rather than as an exit status of the child.
  const int rc = ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  if (rc != 0) return fail(system_error_text(rc));
  return ChildProcess(pid, std::move(write_end));
}

std::vector<std::string> current_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace quillory::platform
