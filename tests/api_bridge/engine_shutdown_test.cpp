// Stopping engines: the end of standard input for those that listen to it, a kill for those that don't.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "api_bridge/engine_command.h"
#include "api_bridge/engine_shutdown.h"
#include "engine_fixtures.h"
#include "support/processes.h"
#include "support/temp_home.h"

namespace quillory::api_bridge {
namespace {

namespace fs = std::filesystem;
using platform::ExitStatus;
using testing::eventually;
using testing::read_file;

class EngineShutdown : public ::testing::Test {
 protected:
  // Starts the fixture the way the launcher starts an engine, and waits until it runs its script.
  platform::ChildProcess start_engine(const std::string& fixture, const std::string& running_line) {
    const auto bundle = testing::make_bundle(home_.root() / "bundle", fixture);
    auto request = engine_spawn_request(
        EngineCommand{testing::system_node(), bundle.path, home_.app_data(), "1.0.0", testing::unused_port()},
        platform::current_environment());
    const fs::path log = home_.root() / "server.log";
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    request.stdout_fd = fd;
    request.stderr_fd = fd;
    auto engine = platform::spawn(request);
    ::close(fd);
    EXPECT_TRUE(engine) << engine.error();
    EXPECT_TRUE(eventually([&] { return read_file(log).find(running_line) != std::string::npos; })) << read_file(log);
    return std::move(*engine);
  }

  testing::TempHome home_;
};

TEST_F(EngineShutdown, EngineThatHonoursItsInputLeavesWithCodeZeroAndIsNotKilled) {
  auto engine = start_engine("idle.js", "idle engine running");
  SupervisorSettings settings;
  settings.stop_grace = std::chrono::seconds(20);  // room for a loaded machine; it normally takes one poll

  const StopOutcome outcome = stop_engine(std::move(engine), settings);
  EXPECT_FALSE(outcome.forced);
  EXPECT_EQ(outcome.status, ExitStatus::exited(0));
}

TEST_F(EngineShutdown, EngineWithABlockedEventLoopIsKilledAfterTheGracePeriod) {
  auto engine = start_engine("blocked.js", "blocked engine running");

  const StopOutcome outcome = stop_engine(std::move(engine), SupervisorSettings{});
  EXPECT_TRUE(outcome.forced);
  EXPECT_EQ(outcome.status, ExitStatus::signaled(SIGKILL));
}

TEST_F(EngineShutdown, ConcurrentAndRepeatedStopsShareOneEngine) {
  EngineSlot slot;
  stop_server(slot, SupervisorSettings{});  // empty: returns at once

  auto engine = start_engine("idle.js", "idle engine running");
  const pid_t pid = engine.pid();
  slot.store(std::move(engine));

  std::thread other([&slot] { stop_server(slot, SupervisorSettings{}); });
  stop_server(slot, SupervisorSettings{});
  other.join();
  stop_server(slot, SupervisorSettings{});

  EXPECT_TRUE(slot.empty());
  EXPECT_TRUE(testing::process_ended(pid));
}

// Closing the window while a start-up run is starting an engine: the engine is not in the slot yet when the
// exit path looks, and one with a blocked event loop would not notice the launcher's end by itself.
TEST_F(EngineShutdown, AnEngineSpawnedWhileTheLauncherExitsIsStoppedBeforeTheExitPathReturns) {
  EngineSlot slot;
  std::promise<void> spawn_may_finish;
  std::promise<void> spawning;
  pid_t pid = 0;
  auto launched = std::async(std::launch::async, [&] {
    return slot.launch([&]() -> Result<platform::ChildProcess> {
      spawning.set_value();
      spawn_may_finish.get_future().wait();
      auto engine = start_engine("blocked.js", "blocked engine running");
      pid = engine.pid();
      return engine;
    });
  });
  spawning.get_future().wait();

  auto exit_path = std::async(std::launch::async, [&] { stop_server_at_exit(slot, SupervisorSettings{}); });
  EXPECT_EQ(exit_path.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the exit path did not wait for the engine being spawned";
  spawn_may_finish.set_value();
  EXPECT_TRUE(launched.get());
  exit_path.get();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(testing::process_ended(pid)) << "the engine outlived the exit path";

  // After the exit request, no run starts an engine any more.
  bool spawned_again = false;
  const Status refused = slot.launch([&]() -> Result<platform::ChildProcess> {
    spawned_again = true;
    return fail("not reached");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Quillory is closing");
  EXPECT_FALSE(spawned_again);
  EXPECT_TRUE(slot.empty());
}

TEST_F(EngineShutdown, TheExitPathWaitsForAStopThatAnotherThreadHasBegun) {
  EngineSlot slot;
  auto engine = start_engine("blocked.js", "blocked engine running");
  const pid_t pid = engine.pid();
  slot.store(std::move(engine));

  // A failed readiness wait stopping its engine on the run's thread: the slot is already empty.
  auto failed_start = std::async(std::launch::async, [&] { stop_server(slot, SupervisorSettings{}); });
  ASSERT_TRUE(eventually([&] { return slot.empty(); }));
  stop_server_at_exit(slot, SupervisorSettings{});
  EXPECT_TRUE(testing::process_ended(pid)) << "the exit path returned while the engine still ran";
  failed_start.get();
}

TEST_F(EngineShutdown, SlotKeepsTheExitStatusOfAnEngineThatEnded) {
  EngineSlot slot;
  EXPECT_EQ(slot.exit_status(), std::nullopt);

  slot.store(start_engine("exit_code_1.js", "Cannot find module"));
  EXPECT_TRUE(eventually([&] { return slot.exit_status().has_value(); }));
  // Reaped once; asking again must not wait for (or signal) an id the system may have reused.
  EXPECT_EQ(slot.exit_status(), ExitStatus::exited(1));
  auto engine = slot.take();
  ASSERT_TRUE(engine);
  EXPECT_EQ(stop_engine(std::move(*engine)).status, ExitStatus::exited(1));
}

}  // namespace
}  // namespace quillory::api_bridge
