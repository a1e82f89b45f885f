// Freeing the engine port. Every holder here is a process this test started, on a port it chose.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "api_bridge/port_clearing.h"
#include "engine_fixtures.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_home.h"

namespace quillory::api_bridge {
namespace {

namespace fs = std::filesystem;
using platform::ExitStatus;
using testing::eventually;
using testing::read_file;

class PortClearing : public ::testing::Test {
 protected:
  // Starts port_holder.js and waits until it listens; returns its "ready" line.
  testing::TestProcess hold_port(const std::string& host, const std::string& mode, std::string& ready_line) {
    const fs::path out = home_.root() / ("holder-" + std::to_string(++holders_) + ".out");
    auto holder = testing::start_node(testing::fixture_script("port_holder.js"), {std::to_string(port_), host, mode}, out);
    EXPECT_TRUE(eventually([&] { return !read_file(out).empty() || holder.get().try_wait(); })) << "holder never started";
    ready_line = read_file(out);
    return holder;
  }

  std::vector<std::string> warnings(const testing::LogCapture& log) {
    std::vector<std::string> texts;
    for (const auto& record : log.matching("is held by pid")) texts.push_back(record.message);
    return texts;
  }

  testing::TempHome home_;
  std::uint16_t port_ = testing::unused_port();
  SupervisorSettings settings_ = testing::test_settings(port_, home_.root());
  int holders_ = 0;
};

TEST_F(PortClearing, FreePortNeedsNothing) {
  testing::LogCapture log;
  EXPECT_TRUE(pids_on_port(port_).empty());
  EXPECT_TRUE(free_engine_port(settings_));
  EXPECT_TRUE(log.records().empty());
}

TEST_F(PortClearing, ListenerOnAnyAddressIsFoundAndStoppedGently) {
  for (const std::string host : {"127.0.0.1", "0.0.0.0", "::"}) {
    std::string ready;
    auto holder = hold_port(host, "polite", ready);
    if (ready.starts_with("error EADDRNOTAVAIL") || ready.starts_with("error EAFNOSUPPORT")) continue;  // no IPv6
    ASSERT_EQ(ready, "ready 0\n") << host;

    EXPECT_EQ(pids_on_port(port_), std::vector<pid_t>{holder.pid()}) << host;
    testing::LogCapture log;
    const Status freed = free_engine_port(settings_);
    EXPECT_TRUE(freed) << host << ": " << (freed ? "" : freed.error());
    EXPECT_EQ(warnings(log), std::vector<std::string>{fmt::format(
                                 "port {} is held by pid [{}]; stopping it (force: false)", port_, holder.pid())})
        << host;
    EXPECT_EQ(holder.get().wait(), ExitStatus::signaled(SIGTERM)) << host;
  }
}

TEST_F(PortClearing, HolderThatIgnoresTheRequestIsKilledWithItsDescendants) {
  std::string ready;
  auto holder = hold_port("127.0.0.1", "stubborn", ready);
  ASSERT_TRUE(ready.starts_with("ready ")) << ready;
  const pid_t grandchild = std::stoi(ready.substr(6));
  ASSERT_GT(grandchild, 0);
  // Should the test fail half-way, this still ends the grandchild, which only this test started.
  struct KillOnExit {
    pid_t pid;
    ~KillOnExit() {
      if (!testing::process_ended(pid)) ::kill(pid, SIGKILL);
    }
  } cleanup{grandchild};

  testing::LogCapture log;
  EXPECT_TRUE(free_engine_port(settings_));
  EXPECT_EQ(warnings(log),
            (std::vector<std::string>{
                fmt::format("port {} is held by pid [{}]; stopping it (force: false)", port_, holder.pid()),
                fmt::format("port {} is held by pid [{}]; stopping it (force: true)", port_, holder.pid())}));
  EXPECT_EQ(holder.get().wait(), ExitStatus::signaled(SIGKILL));
  EXPECT_TRUE(eventually([&] { return testing::process_ended(grandchild); }));
}

TEST_F(PortClearing, LaunchersOwnListenerIsNeverTargeted) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 4), 0);

  testing::LogCapture log;
  EXPECT_TRUE(pids_on_port(port_).empty());
  EXPECT_EQ(free_engine_port(settings_),
            std::unexpected(fmt::format("Port {} is held by another process (pid []) that Quillory couldn't stop.", port_)));
  EXPECT_TRUE(warnings(log).empty());
  ::close(fd);
}

TEST(PidListText, WritesIdsInBrackets) {
  EXPECT_EQ(pid_list_text({}), "[]");
  EXPECT_EQ(pid_list_text({4120}), "[4120]");
  EXPECT_EQ(pid_list_text({4120, 9876}), "[4120, 9876]");
}

}  // namespace
}  // namespace quillory::api_bridge
