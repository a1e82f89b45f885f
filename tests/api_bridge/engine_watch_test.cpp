// Watching a ready engine: an end nobody asked for is noticed at once, logged and described; every end
// the launcher brings about (a stop, a new start, the launcher's exit) is none.

#include <signal.h>

#include <future>

#include <gtest/gtest.h>

#include "api_bridge/engine_launch.h"
#include "api_bridge/engine_watch.h"
#include "api_bridge/port_clearing.h"
#include "engine_fixtures.h"
#include "platform/http_client.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_home.h"

namespace quillory::api_bridge {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;

using Watched = std::future<std::optional<std::string>>;

Watched watch(EngineSlot& slot, const fs::path& log_path) {
  return std::async(std::launch::async, [&slot, log_path] { return await_engine_exit(slot, log_path); });
}

// What the watch returned once the engine has ended; a watch still waiting is a failure, and the engine is
// stopped so that the test can go on.
std::optional<std::string> watch_result(Watched& watched, EngineSlot& slot) {
  if (watched.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the watch did not end with the engine";
    stop_server(slot, SupervisorSettings{});
  }
  return watched.get();
}

// An engine of the least kind: it ends when its standard input does.
platform::ChildProcess idle_engine(const std::string& script = "process.stdin.resume()") {
  auto engine = platform::spawn({.program = testing::system_node(), .arguments = {"-e", script}});
  EXPECT_TRUE(engine) << engine.error();
  return std::move(*engine);
}

class EngineWatch : public ::testing::Test {
 protected:
  void TearDown() override { stop_server(); }

  // The fixture that ends on request, started and ready as the launcher starts it; its process id.
  pid_t start_ready_engine() {
    const auto bundle = testing::make_bundle(home_.app_data() / "bundles" / "v1.0.0", "exits_on_request.js");
    EXPECT_EQ(start_server(BuildSettings{}, bundle, settings_), Status{});
    const auto pids = pids_on_port(port_);
    EXPECT_EQ(pids.size(), 1u);
    return pids.empty() ? 0 : pids.front();
  }

  fs::path log_path() const { return server_log_path(home_.app_data()); }

  testing::TempHome home_;
  std::uint16_t port_ = testing::unused_port();
  SupervisorSettings settings_ = testing::test_settings(port_, home_.root() / "bin");
};

TEST_F(EngineWatch, AnEngineThatEndsByItselfIsLoggedWithHowItEndedAndTheEndOfItsLog) {
  struct Case {
    const char* name;
    std::function<void(pid_t engine, std::uint16_t port)> end;
    std::string ending;  // how it ended, as the text gives it
    bool last_words;     // whether it said goodbye in its log
  };
  const Case cases[] = {
      {"its own exit",
       [](pid_t, std::uint16_t port) {
         [[maybe_unused]] auto answer = http::get(fmt::format("http://127.0.0.1:{}/exit?code=7", port), {});
       },
       "exit code: 7", true},
      {"the out-of-memory killer", [](pid_t engine, std::uint16_t) { ::kill(engine, SIGKILL); }, "signal: 9 (SIGKILL)",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    const pid_t engine = start_ready_engine();
    ASSERT_GT(engine, 0);
    Watched watched = watch(running_server(), log_path());
    EXPECT_EQ(watched.wait_for(200ms), std::future_status::timeout) << "the watch ended while the engine ran";

    c.end(engine, port_);
    const std::string goodbye = c.last_words ? fmt::format("\nengine {} exiting with code 7 on request", engine) : "";
    const std::string expected =
        fmt::format("Quillory server exited unexpectedly ({}).\n\nengine {} booting{}\n\n(full log: {})", c.ending,
                    engine, goodbye, log_path().string());
    EXPECT_EQ(watch_result(watched, running_server()), expected);
    const auto records = log.matching("exited unexpectedly");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], (testing::LogRecord{"quillory_desktop_lib::api_bridge", spdlog::level::err, expected}));
    // Taken out of the slot: nobody stops it again, and the next start finds the slot empty.
    EXPECT_TRUE(running_server().empty());
    EXPECT_TRUE(testing::process_ended(engine));
  }
}

TEST_F(EngineWatch, EndsTheLauncherBringsAboutAreNoneToReport) {
  testing::LogCapture log;
  struct Case {
    const char* name;
    std::function<void(EngineSlot& slot)> end;
  };
  const Case cases[] = {
      {"a stop", [](EngineSlot& slot) { stop_server(slot, SupervisorSettings{}); }},
      {"a new engine in its place", [](EngineSlot& slot) { slot.store(idle_engine()); }},
      {"the launcher's exit", [](EngineSlot& slot) { stop_server_at_exit(slot, SupervisorSettings{}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineSlot slot;
    slot.store(idle_engine());
    Watched watched = watch(slot, log_path());
    EXPECT_EQ(watched.wait_for(200ms), std::future_status::timeout) << "the watch ended while the engine ran";
    c.end(slot);
    EXPECT_EQ(watch_result(watched, slot), std::nullopt);
    stop_server_at_exit(slot, SupervisorSettings{});
  }
  // And no watch begins on an empty or closed slot.
  EngineSlot slot;
  EXPECT_EQ(await_engine_exit(slot, log_path()), std::nullopt);
  slot.store(idle_engine());
  stop_server_at_exit(slot, SupervisorSettings{});
  EXPECT_EQ(await_engine_exit(slot, log_path()), std::nullopt);
  EXPECT_TRUE(log.matching("exited unexpectedly").empty());
}

TEST_F(EngineWatch, AnEngineThatEndedBeforeTheWatchBeganIsReportedAtOnce) {
  EngineSlot slot;
  auto engine = idle_engine("process.exit(5)");
  const pid_t pid = engine.pid();
  slot.store(std::move(engine));
  ASSERT_TRUE(eventually([&] { return testing::process_ended(pid); }));
  EXPECT_EQ(await_engine_exit(slot, log_path()),
            fmt::format("Quillory server exited unexpectedly (exit code: 5).\n\n(no server output; see {})",
                        log_path().string()));
  EXPECT_TRUE(slot.empty());
}

}  // namespace
}  // namespace quillory::api_bridge
