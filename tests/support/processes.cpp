#include "engine_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/temp_home.h"

namespace quillory::testing {

namespace fs = std::filesystem;

fs::path fixture_script(const std::string& name) { return fs::path(QUILLORY_API_BRIDGE_FIXTURES) / name; }

ActiveBundle make_bundle(const fs::path& dir, const std::string& fixture, const std::string& version) {
  write_file(dir / "server.js", read_file(fixture_script(fixture)));
  return ActiveBundle{version, dir};
}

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

api_bridge::SupervisorSettings test_settings(std::uint16_t port, const fs::path& launcher_dir) {
  api_bridge::SupervisorSettings settings;
  settings.port = port;
  settings.launcher_executable = launcher_dir / "quillory";
  return settings;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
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
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TestProcess::~TestProcess() {
  if (!process_) return;
  process_->kill();
  process_->wait();
}

TestProcess start_node(const fs::path& script, const std::vector<std::string>& arguments, const fs::path& output_file) {
  const int out = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) throw std::runtime_error("could not open " + output_file.string());
  platform::SpawnRequest request;
  request.program = system_node();
  request.arguments = {script.string()};
  request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
  request.environment = platform::current_environment();
  request.stdout_fd = out;
  request.stderr_fd = out;
  auto child = platform::spawn(request);
  ::close(out);
  if (!child) throw std::runtime_error("could not start node: " + child.error());
  return TestProcess(std::move(*child));
}

}  // namespace quillory::testing
