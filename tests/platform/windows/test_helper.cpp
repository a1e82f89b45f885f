// The other process of the Windows platform tests. With QUILLORY_FAKE_TOOL_LOG set it stands in for
// netstat and taskkill: it appends its command line to that file and prints QUILLORY_FAKE_TOOL_OUTPUT's
// file. Otherwise the first argument picks a part:
//   instance-first <identifier> <ready file> <received file>: holds the instance, takes one hand-over
//   instance-second <identifier> <payload>: finds the running instance and hands over
//   engine-parent <node.exe> <pid file>: starts an engine that waits on its input, then waits for ever

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/environment.h"
#include "platform/instance_guard.h"
#include "platform/process.h"
#include "platform/win32.h"

namespace qp = quillory::platform;

namespace {

constexpr std::uint32_t kTag = 1542;

int fake_tool(const std::string& log_file) {
  std::ofstream(log_file, std::ios::app | std::ios::binary) << qp::win32::to_utf8(::GetCommandLineW()) << "\n";
  if (auto output = quillory::process_environment()("QUILLORY_FAKE_TOOL_OUTPUT")) {
    std::ifstream in(*output, std::ios::binary);
    const std::string table((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fwrite(table.data(), 1, table.size(), stdout);
  }
  return 0;
}

int instance_first(const std::string& identifier, const std::string& ready, const std::string& received) {
  const auto names = qp::instance_names(identifier);
  auto lock = qp::InstanceLock::try_acquire(names);
  if (!lock || !lock->lock) return 2;
  auto listener = qp::HandoverListener::start(names, [&](const qp::HandoverMessage& message) {
    std::ofstream(received, std::ios::app | std::ios::binary) << message.tag << ":" << message.payload << "\n";
    if (message.tag == kTag) ::PostQuitMessage(0);
  });
  if (!listener) {
    std::fprintf(stderr, "%s\n", listener.error().c_str());
    return 3;
  }
  std::ofstream(ready) << "ready\n";
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
  return 0;
}

int instance_second(const std::string& identifier, const std::string& payload) {
  const auto names = qp::instance_names(identifier);
  auto lock = qp::InstanceLock::try_acquire(names);
  if (!lock) return 2;
  if (lock->lock) return 3;  // no running instance: the test expected one
  // A tag of another kind first: the running instance must go on waiting for ours.
  auto other = qp::send_handover(names, {.tag = 7, .payload = std::string("other") + '\0'}, std::chrono::seconds(10));
  auto sent = qp::send_handover(names, {.tag = kTag, .payload = payload + '\0'}, std::chrono::seconds(10));
  if (!other || !sent) return 4;
  return *sent == qp::HandoverDelivery::delivered ? 0 : 5;
}

int engine_parent(const std::string& node, const std::string& pid_file) {
  auto engine = qp::spawn({.program = node,
                           .arguments = {"--eval", "process.stdin.resume();setInterval(()=>{},1000);"},
                           .environment = qp::current_environment()});
  if (!engine) return 2;
  std::ofstream(pid_file) << engine->pid() << "\n";
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
}

}  // namespace

int main(int argc, char** argv) {
  if (auto log = quillory::process_environment()("QUILLORY_FAKE_TOOL_LOG")) return fake_tool(*log);
  const std::string part = argc > 1 ? argv[1] : "";
  if (part == "instance-first" && argc == 5) return instance_first(argv[2], argv[3], argv[4]);
  if (part == "instance-second" && argc == 4) return instance_second(argv[2], argv[3]);
  if (part == "engine-parent" && argc == 4) return engine_parent(argv[2], argv[3]);
  return 64;
}
