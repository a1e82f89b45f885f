/*
 * Gives tests a way to find a port, poll for a condition, and start Node.js scripts whose output
 * lands in a file. start_node looks node up on PATH, spawns it with the current environment and
 * wraps the child in a TestProcess, whose destructor kills and reaps it. Setup failures are thrown
 * as runtime_error, while the polling helpers answer with a bool.
 */
#include "support/processes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/file_descriptor.h"

namespace quillory::testing {

namespace fs = std::filesystem;

// Port 0 in the zeroed address makes the kernel choose a port, which getsockname then reads back.
// The socket is closed before returning, so another process can take the port before the caller
// binds it.
std::uint16_t unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("could not find a free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Tested before the clock, so the condition runs at least once even with a limit of zero.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

fs::path system_node() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && ::access((fs::path(dir) / "node").c_str(), X_OK) == 0) return fs::path(dir) / "node";
  }
  throw std::runtime_error("these tests need Node.js (node) on PATH");
}

bool process_ended(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return true;
  // The command name stands in parentheses and may itself contain one, so the search is from the
  // right: in "42 (a) b) Z 1" the state Z is two characters after the last parenthesis.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TestProcess::~TestProcess() {
  if (!process_) return;
  process_->kill();
  process_->wait();
}

TestProcess start_node(const fs::path& script, const std::vector<std::string>& arguments, const fs::path& output_file) {
  auto out = platform::open_truncated(output_file);
  if (!out) throw std::runtime_error("could not open " + output_file.string() + ": " + out.error());
  platform::SpawnRequest request;
  request.program = system_node();
  request.arguments = {script.string()};
  request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
  request.environment = platform::current_environment();
  // Both streams share one open file and so one write position, which keeps them from overwriting
  // each other.
  request.stdout_fd = out->get();
  request.stderr_fd = out->get();
  auto child = platform::spawn(request);
  if (!child) throw std::runtime_error("could not start node: " + child.error());
  return TestProcess(std::move(*child));
}

}  // namespace quillory::testing
