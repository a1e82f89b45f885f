#pragma once
// Helpers for tests that run real processes: free ports, waiting for conditions, Node.js scripts, and
// processes that are always cleaned up.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/process.h"

namespace quillory::testing {

// A loopback port nothing listened on a moment ago.
std::uint16_t unused_port();

// Polls the condition every 20 ms until it holds or the (generous) limit passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

// The system's Node.js, found on PATH.
std::filesystem::path system_node();

// True once the process is gone or only a zombie is left of it.
bool process_ended(pid_t pid);

// A process started by a test, killed and reaped at the end of the test whatever happened.
class TestProcess {
 public:
  explicit TestProcess(platform::ChildProcess process) : process_(std::move(process)) {}
  TestProcess(TestProcess&&) = default;
  ~TestProcess();
  platform::ChildProcess& get() { return *process_; }
  pid_t pid() const { return process_->pid(); }

 private:
  std::optional<platform::ChildProcess> process_;
};

// Runs `node <script> <arguments…>` with standard output and error going to `output_file`.
TestProcess start_node(const std::filesystem::path& script, const std::vector<std::string>& arguments,
                       const std::filesystem::path& output_file);

}  // namespace quillory::testing
