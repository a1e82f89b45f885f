// Freeing the engine port. Every holder here is a process this test started, on a port it chose.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include <gtest/gtest.h>

#include "api_bridge/port_clearing.h"
#include "engine_fixtures.h"
#include "platform/port_holders.h"
#include "platform/process_tree.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_home.h"

namespace quillory::api_bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ExitStatus;
using testing::eventually;
using testing::read_file;

// Should a test fail half-way, this still ends a process that only the test started (but that is not its
// child), and whatever that process started in turn.
struct KillTreeOnExit {
  pid_t root;
  ~KillTreeOnExit() {
    if (!testing::process_ended(root)) {
      platform::signal_processes(platform::process_and_descendants(platform::parent_table(), root), SIGKILL);
    }
  }
};

class PortClearing : public ::testing::Test {
 protected:
  // Starts port_holder.js and waits until it listens; returns its "ready" line.
  testing::TestProcess hold_port(const std::string& host, const std::string& mode, std::string& ready_line,
                                 const std::vector<std::string>& child_command = {}) {
    out_ = home_.root() / ("holder-" + std::to_string(++holders_) + ".out");
    std::vector<std::string> arguments{std::to_string(port_), host, mode};
    arguments.insert(arguments.end(), child_command.begin(), child_command.end());
    auto holder = testing::start_node(testing::fixture_script("port_holder.js"), arguments, out_);
    EXPECT_TRUE(eventually([&] { return !read_file(out_).empty() || holder.get().try_wait(); }))
        << "holder never started";
    ready_line = read_file(out_).substr(0, read_file(out_).find('\n') + 1);
    return holder;
  }

  std::vector<std::string> warnings(const testing::LogCapture& log) {
    std::vector<std::string> texts;
    for (const auto& record : log.matching("is held by pid")) texts.push_back(record.message);
    return texts;
  }

  // The holders are this test's children, and port clearing spares the launcher's descendants; so a process
  // of their own family stands in for the launcher.
  void SetUp() override { settings_.launcher_pid = stand_in_.pid(); }

  testing::TempHome home_;
  fs::path out_;  // the latest holder's output
  std::uint16_t port_ = testing::unused_port();
  SupervisorSettings settings_ = testing::test_settings(port_, home_.root());
  testing::TestProcess stand_in_ =
      testing::start_node(testing::fixture_script("idle.js"), {}, home_.root() / "stand-in.out");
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
  const KillTreeOnExit cleanup{grandchild};

  testing::LogCapture log;
  EXPECT_TRUE(free_engine_port(settings_));
  EXPECT_EQ(warnings(log),
            (std::vector<std::string>{
                fmt::format("port {} is held by pid [{}]; stopping it (force: false)", port_, holder.pid()),
                fmt::format("port {} is held by pid [{}]; stopping it (force: true)", port_, holder.pid())}));
  EXPECT_EQ(holder.get().wait(), ExitStatus::signaled(SIGKILL));
  EXPECT_TRUE(eventually([&] { return testing::process_ended(grandchild); }));
}

TEST_F(PortClearing, AHolderThatIsTheLaunchersParentIsLeftAloneAndTheStartFails) {
  // A development script that serves on the port and started the launcher: the launcher here is the
  // stand-in that starts an engine and reports how that went.
  const ActiveBundle bundle = testing::make_bundle(home_.root() / "bundle", "healthy.js");
  std::string ready;
  auto holder = hold_port("127.0.0.1", "parent", ready,
                          {QUILLORY_ENGINE_LAUNCHER_HELPER, bundle.path.string(), bundle.version, std::to_string(port_),
                           (home_.root() / "engine-ready").string()});
  ASSERT_TRUE(ready.starts_with("ready ")) << ready;
  const KillTreeOnExit cleanup{std::stoi(ready.substr(6))};  // the stand-in and any engine it started
  ASSERT_TRUE(eventually([&] { return read_file(out_).find("child exited") != std::string::npos; }, 60s))
      << read_file(out_);

  EXPECT_FALSE(holder.get().try_wait()) << "the launcher stopped its own parent";
  const std::string refusal =
      fmt::format("Port {} is held by another process (pid [{}]) that Quillory couldn't stop.", port_, holder.pid());
  EXPECT_NE(read_file(out_).find(refusal), std::string::npos) << read_file(out_);
  EXPECT_NE(read_file(out_).find("child exited 1"), std::string::npos) << read_file(out_);
}

TEST(StopTargets, NeverTheLauncherItsAncestorsItsDescendantsOrInit) {
  // init 1 ─ systemd --user 1000 ─ session 1100 ─ script 1300 ─ launcher 1400 ─ webview 1500 ─ 1501
  //                                └ other app 2000 ─ 2001
  //        └ stale engine 3000 ─ 3001 ─ 3002
  const platform::ParentTable table = {{1, 0},       {1000, 1},    {1100, 1000}, {1300, 1100},
                                       {1400, 1300}, {1500, 1400}, {1501, 1500}, {2000, 1000},
                                       {2001, 2000}, {3000, 1},    {3001, 3000}, {3002, 3001}};
  const std::pair<std::vector<pid_t>, std::vector<pid_t>> cases[] = {
      {{3000}, {3000, 3001, 3002}},  // an unrelated holder goes with everything it started
      {{2000}, {2000, 2001}},        // a relative that is no ancestor is no exception
      {{1300}, {}},                  // the script that started the launcher
      {{1000}, {}},                  // systemd --user, through a socket unit
      {{1}, {}},                     // init
      {{1400}, {}},                  // the launcher itself
      {{1500}, {}},                  // its own webview
      {{1300, 3000}, {3000, 3001, 3002}},
  };
  for (const auto& [holders, expected] : cases) {
    EXPECT_EQ(platform::stop_targets(table, holders, 1400), expected) << pid_list_text(holders);
  }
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
  EXPECT_EQ(
      free_engine_port(settings_),
      std::unexpected(fmt::format("Port {} is held by another process (pid []) that Quillory couldn't stop.", port_)));
  EXPECT_TRUE(warnings(log).empty());
  ::close(fd);
}

TEST_F(PortClearing, AnIdThatNoLongerHoldsThePortIsLeftAlone) {
  // The holders are read from /proc a moment before the signal: meanwhile a holder may end and its id go
  // to another process, which the bystander here stands for. Holding the port, the same would be stopped.
  std::string ready;
  auto holder = hold_port("127.0.0.1", "stubborn", ready);
  ASSERT_TRUE(ready.starts_with("ready ")) << ready;
  const KillTreeOnExit cleanup{std::stoi(ready.substr(6))};
  auto bystander = testing::start_node(testing::fixture_script("idle.js"), {}, home_.root() / "bystander.out");
  ASSERT_TRUE(eventually([&] { return !read_file(home_.root() / "bystander.out").empty(); }));

  platform::stop_port_holders(port_, {bystander.pid(), holder.pid()}, true, stand_in_.pid());

  EXPECT_EQ(holder.get().wait(), ExitStatus::signaled(SIGKILL));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(bystander.get().try_wait()) << "a process that never held the port was killed";
}

TEST(ProcessOwner, IsThisUserForOurOwnProcessesAndUnknownForIdsWithoutOne) {
  EXPECT_EQ(platform::process_owner(::getpid()), platform::ProcessOwner::this_user);
  EXPECT_EQ(platform::process_owner(999'999'996), platform::ProcessOwner::unknown);
  // Not root, the system refuses signals to others' processes anyway: no holder is left alone. As root, an
  // id whose owner cannot be read is.
  std::vector<pid_t> holders{::getpid(), 999'999'996};
  const auto spared = platform::spare_others(holders);
  if (platform::running_elevated()) {
    EXPECT_EQ(spared, (std::vector<platform::SparedHolder>{{999'999'996, "its user cannot be read"}}));
    EXPECT_EQ(holders, std::vector<pid_t>{::getpid()});
  } else {
    EXPECT_TRUE(spared.empty());
    EXPECT_EQ(holders.size(), 2u);
  }
}

TEST(PidListText, WritesIdsInBrackets) {
  EXPECT_EQ(pid_list_text({}), "[]");
  EXPECT_EQ(pid_list_text({4120}), "[4120]");
  EXPECT_EQ(pid_list_text({4120, 9876}), "[4120, 9876]");
}

}  // namespace
}  // namespace quillory::api_bridge
