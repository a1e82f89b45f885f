// Starting real engines from fixture bundles with the system's Node.js, each on a port of the test's own.

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <future>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_bridge/engine_command.h"
#include "api_bridge/engine_launch.h"
#include "api_bridge/engine_shutdown.h"
#include "api_bridge/port_clearing.h"
#include "engine_fixtures.h"
#include "platform/tcp_probe.h"
#include "support/engine_port.h"
#include "support/log_capture.h"
#include "support/page_server.h"
#include "support/processes.h"
#include "support/temp_home.h"

namespace quillory::api_bridge {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::read_file;

// Runs start_server and stop_server for real. The running engine is state of the whole process,
// reached through running_server, so each test has to leave none behind.
class EngineLaunch : public ::testing::Test {
 protected:
  // gtest calls this before the members are destroyed, so the engine is stopped while its home
  // directory object still exists. It also runs after a failed assertion.
  void TearDown() override { stop_server(); }

  // The directory name is free, but the version stays at make_bundle's default of 1.0.0.
  ActiveBundle bundle(const std::string& fixture, const std::string& dir_name = "v1.0.0") {
    return testing::make_bundle(home_.app_data() / "bundles" / dir_name, fixture);
  }
  fs::path log_path() const { return home_.app_data() / "logs" / "server.log"; }
  // The closing part of a start failure's text: the last output lines, a blank line and the path
  // of the full log.
  std::string tail(const std::string& lines) const { return lines + "\n\n(full log: " + log_path().string() + ")"; }
  // A failure text whose log tail may or may not hold the engine's first line yet: on a busy machine the
  // engine can still be booting when a short deadline passes.
  ::testing::Matcher<const Status&> failed_with(const std::string& first_line, const std::string& output) const {
    // Either the expected output or the note that there was none; any other log content still
    // fails the match.
    return ::testing::AnyOf(
        ::testing::Eq(Status(std::unexpected(first_line + "\n\n" + tail(output)))),
        ::testing::Eq(Status(std::unexpected(first_line + "\n\n(no server output; see " + log_path().string() + ")"))));
  }

  // The order of these members matters: the settings are built from the port and the home
  // directory, which therefore have to be initialised first.
  testing::TempHome home_;
  std::uint16_t port_ = testing::unused_port();
  SupervisorSettings settings_ = testing::test_settings(port_, home_.root() / "bin");
  BuildSettings build_{.website = "quillory.example"};
};

TEST_F(EngineLaunch, HealthyEngineIsStartedLoggedAndKept) {
  // Old content that must be gone later, which proves that a start truncates the log instead of
  // appending to it.
  testing::write_file(log_path(), "output of an earlier start\n");
  const auto active = bundle("healthy.js");
  testing::LogCapture log;

  ASSERT_EQ(start_server(build_, active, settings_), Status{});

  const std::string server_js = (active.path / "server.js").string();
  EXPECT_EQ(log.matching("starting Quillory server").front().message,
            "starting Quillory server v1.0.0: node " + server_js + " (log " + log_path().string() + ")");
  const auto listening = log.matching("listening on");
  ASSERT_EQ(listening.size(), 1u);
  EXPECT_EQ(listening[0], (testing::LogRecord{"quillory_desktop_lib::api_bridge", spdlog::level::info,
                                              fmt::format("Quillory server listening on http://127.0.0.1:{}", port_)}));
  EXPECT_FALSE(running_server().empty());
  // Both streams land in one log, which the new start truncated.
  EXPECT_TRUE(eventually([&] { return read_file(log_path()).find("on stderr") != std::string::npos; }));
  // An exact comparison of the whole file. It is made after the wait for the stderr line, which is
  // the last one expected, so a slow write does not fail it.
  EXPECT_EQ(read_file(log_path()), "healthy engine booting\nhealthy engine: a warning on stderr\n");

  stop_server();
  EXPECT_TRUE(running_server().empty());
  // Polled, because the port may be given up a moment after the stop returns.
  EXPECT_TRUE(eventually([&] { return pids_on_port(port_).empty(); }));
}

// Fills the launcher's environment with conflicting values, starts a fixture that writes down what
// it was given, and compares that report with the contract.
TEST_F(EngineLaunch, EngineSeesExactlyTheProcessContract) {
  const fs::path launcher_dir = home_.root() / "opt" / "quillory";
  fs::create_directories(launcher_dir);
  // A runtime beside the launcher is used in place of the one on PATH, so this link puts the
  // launcher's directory first in the engine's PATH.
  fs::create_symlink(testing::system_node(), launcher_dir / "node");
  settings_.launcher_executable = launcher_dir / "quillory";
  const std::string inherited_path = std::getenv("PATH");
  for (const char* name : {"__CFBundleIdentifier", "XPC_SERVICE_NAME", "__CF_USER_TEXT_ENCODING"}) {
    home_.set_env(name, "set by the desktop");
  }
  home_.set_env("HOSTNAME", "workstation");
  home_.set_env("PORT", "8080");
  home_.set_env("NODE_ENV", "development");
  home_.set_env("QUILLORY_HOME", "/somewhere/else");
  home_.set_env("QUILLORY_BUNDLE_VERSION", "0.0.1");
  // A variable the contract does not mention, to show that the rest of the environment is
  // inherited. The report path below reaches the fixture the same way.
  home_.set_env("QUILLORY_TEST_INHERITED", "kept");
  const fs::path report = home_.root() / "contract.json";
  home_.set_env("QUILLORY_TEST_CONTRACT_OUT", report.string());
  // Left for another program, it would run this script inside the engine before server.js.
  const fs::path injected = home_.root() / "injected";
  // Dumping the path as JSON gives a quoted and escaped literal that JavaScript reads as the same
  // string.
  testing::write_file(home_.root() / "inject.js",
                      "require('fs').writeFileSync(" + nlohmann::json(injected.string()).dump() + ", 'ran');\n");
  home_.set_env("NODE_OPTIONS", "--require " + (home_.root() / "inject.js").string());
  home_.set_env("LD_AUDIT", (home_.root() / "audit.so").string());
  // Spaces in the directory show that the script path arrives as one argument; version 2.0.0
  // differs from the inherited 0.0.1, so the source of the value is plain.
  const auto active = testing::make_bundle(home_.app_data() / "bundles" / "v2.0.0 with spaces", "contract.js", "2.0.0");
  testing::LogCapture log;
  ::umask(022);  // what a desktop session usually has: without our own modes, others could read

  ASSERT_EQ(start_server(build_, active, settings_), Status{});
  // Modes 0700 for the directory and 0600 for the file. With the umask above, the usual defaults
  // would be 0755 and 0644.
  EXPECT_EQ(fs::status(log_path().parent_path()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(log_path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // Read without polling: the fixture has to have written its report by the time the start
  // succeeds.
  const auto seen = nlohmann::json::parse(read_file(report));
  EXPECT_EQ(seen["execArgv"], nlohmann::json({"--eval", BOOTSTRAP_SCRIPT}));
  EXPECT_EQ(seen["argv"], nlohmann::json({(active.path / "server.js").string()}));
  EXPECT_EQ(seen["cwd"], active.path.string());
  // The engine's life hangs on this pipe: it closes when the launcher dies, however that happens.
  EXPECT_EQ(seen["stdinIsPipe"], true);
  const auto& env = seen["env"];
  EXPECT_EQ(env["PATH"], launcher_dir.string() + ":" + inherited_path);
  EXPECT_EQ(env["HOSTNAME"], "127.0.0.1");
  EXPECT_EQ(env["PORT"], std::to_string(port_));
  EXPECT_EQ(env["NODE_ENV"], "production");
  EXPECT_EQ(env["QUILLORY_HOME"], home_.app_data().string());
  EXPECT_EQ(env["QUILLORY_BUNDLE_VERSION"], "2.0.0");
  EXPECT_EQ(env["QUILLORY_TEST_INHERITED"], "kept");
  for (const char* name :
       {"__CFBundleIdentifier", "XPC_SERVICE_NAME", "__CF_USER_TEXT_ENCODING", "NODE_OPTIONS", "LD_AUDIT"}) {
    EXPECT_FALSE(env.contains(name)) << name;
  }
  // The script would have created this file on being loaded, so its absence shows that
  // NODE_OPTIONS had no effect, beyond being missing from the report.
  EXPECT_FALSE(fs::exists(injected));
  // Names only: a value may hold a secret.
  const auto dropped = log.matching("not passed to the engine");
  // One warning covers all the dropped names.
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].level, spdlog::level::warn);
  EXPECT_THAT(dropped[0].message, ::testing::HasSubstr("NODE_OPTIONS"));
  EXPECT_THAT(dropped[0].message, ::testing::HasSubstr("LD_AUDIT"));
  EXPECT_THAT(dropped[0].message, ::testing::Not(::testing::HasSubstr("inject.js")));
}

// An early exit is reported with its code at once, not as a missed deadline, and the engine's last
// output follows as the cause.
TEST_F(EngineLaunch, EngineThatExitsReportsItsCodeAndLogTail) {
  EXPECT_EQ(start_server(build_, bundle("exit_code_1.js"), settings_),
            std::unexpected("Quillory server exited during startup (exit code: 1).\n\n" +
                            tail("loading configuration\nError: Cannot find module './database'")));
  EXPECT_TRUE(running_server().empty());
}

// A signal is told apart from an exit code and given by number and name.
TEST_F(EngineLaunch, EngineKilledBySignalReportsTheSignal) {
  EXPECT_EQ(
      start_server(build_, bundle("self_signal.js"), settings_),
      std::unexpected("Quillory server exited during startup (signal: 11 (SIGSEGV)).\n\n" + tail("about to crash")));
  EXPECT_TRUE(running_server().empty());
}

// One fixture answers as another application, the other with another version. Neither answer
// counts as ready, so both starts run into the deadline.
TEST_F(EngineLaunch, AnswerFromAnotherAppOrBundleIsNeverAccepted) {
  // Each case waits this long in full, so the loop takes at least six seconds. The value also
  // appears in the expected text.
  settings_.ready_deadline = std::chrono::seconds(3);
  for (const auto& [fixture, output] :
       {std::pair{"wrong_app.js", "wrong app listening"}, std::pair{"wrong_version.js", "wrong version listening"}}) {
    testing::LogCapture log;
    EXPECT_THAT(start_server(build_, bundle(fixture), settings_),
                failed_with("Quillory server did not respond within 3s.", output))
        << fixture;
    EXPECT_TRUE(log.matching("listening on").empty());
    EXPECT_TRUE(running_server().empty());
    // The next case uses the same port, so it has to be free again first.
    EXPECT_TRUE(eventually([&] { return pids_on_port(port_).empty(); })) << fixture;
  }
}

TEST_F(EngineLaunch, AProgramThatTookThePortIsNeverShownEvenWhenItAnswersAsTheBundle) {
  // Long enough that the failure comes from recognising the foreign program and not from the
  // deadline, whose text would differ.
  settings_.ready_deadline = std::chrono::seconds(20);
  const auto active = bundle("idle.js");  // an engine still booting: it never gets to the port
  // start_server blocks until the engine is ready or has failed, so it runs on another thread
  // while this one plays the other program.
  auto result = std::async(std::launch::async, [&] { return start_server(build_, active, settings_); });
  ASSERT_TRUE(eventually([] { return !running_server().empty(); }));
  // Port clearing is over: another program binds first and answers with the (public) version.
  testing::PageServer hostile(port_);
  // Exactly the answer the real bundle would give. The content alone cannot tell the two apart;
  // what counts is which process holds the port.
  hostile.reply("/api/health",
                {.content_type = "application/json", .body = R"({"data":{"app":"quillory","bundleVersion":"1.0.0"}})"});

  // This test process is the other program here, and no process lists itself among the port's holders.
  EXPECT_EQ(result.get(), std::unexpected(fmt::format(
                              "Another program (pid []) answers on port {} in place of the Quillory engine, so "
                              "Quillory does not show it. Close that program and try again.",
                              port_)));
  EXPECT_TRUE(running_server().empty());
}

TEST_F(EngineLaunch, MissingNodeIsAStartFailureNotACrash) {
  // This directory is not created and nothing lies beside the made-up launcher, so neither way of
  // finding `node` succeeds.
  home_.set_env("PATH", (home_.root() / "empty").string());
  testing::LogCapture log;

  EXPECT_EQ(start_server(build_, bundle("healthy.js"), settings_),
            std::unexpected(std::string("Couldn't run the bundled Node.js runtime (node): No such file or directory "
                                        "(os error 2). Reinstall Quillory from quillory.example.")));
  EXPECT_EQ(log.matching("falling back to `node` on PATH").size(), 1u);
  EXPECT_TRUE(running_server().empty());
}

TEST_F(EngineLaunch, StopDuringTheReadinessWaitEndsTheEngineAndTheWaitTimesOut) {
  // Short, because the test sits through the whole wait, but long enough for the engine to start
  // and be stopped within it.
  settings_.ready_deadline = std::chrono::seconds(4);
  const auto active = bundle("idle.js");
  auto result = std::async(std::launch::async, [&] { return start_server(build_, active, settings_); });
  ASSERT_TRUE(eventually([] { return !running_server().empty(); }));
  // Also ends when the start has already returned, so a busy machine on which the output came too
  // late does not stall the test here.
  ASSERT_TRUE(eventually([&] {
    return read_file(log_path()).find("running") != std::string::npos ||
           result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));

  stop_server();  // what closing the window does
  EXPECT_TRUE(running_server().empty());
  // The stop is not reported as an exit of the engine: the wait goes on to its deadline and fails
  // with that text.
  EXPECT_THAT(result.get(), failed_with("Quillory server did not respond within 4s.", "idle engine running"));
}

// The launcher has to be a process of its own here, since SIGKILL would otherwise end the test.
// The helper starts the engine and creates the `ready` file once it is up.
TEST_F(EngineLaunch, EngineEndsWhenItsLauncherIsKilled) {
  // Orphans of the helper come to this process, so the engine's own exit status can be read.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const auto active = bundle("healthy.js");
  const fs::path ready = home_.root() / "ready";
  platform::SpawnRequest request{
      .program = QUILLORY_ENGINE_LAUNCHER_HELPER,
      .arguments = {active.path.string(), active.version, std::to_string(port_), ready.string()},
      .environment = platform::current_environment()};
  auto launcher = platform::spawn(request);
  ASSERT_TRUE(launcher) << launcher.error();
  testing::TestProcess launcher_process(std::move(*launcher));
  // Watching for the helper's exit as well ends the wait early when it fails; the next assertion
  // then tells the two apart and prints the engine's log.
  ASSERT_TRUE(eventually([&] { return fs::exists(ready) || launcher_process.get().try_wait(); }));
  ASSERT_TRUE(fs::exists(ready)) << read_file(log_path());

  const auto engines = pids_on_port(port_);
  ASSERT_EQ(engines.size(), 1u);
  // Noted while the launcher still lives: afterwards the port is released and no longer leads to
  // the process.
  const pid_t engine = engines[0];
  ::kill(launcher_process.pid(), SIGKILL);
  // SIGKILL cannot be caught, so the launcher had no chance to stop its engine; what ends the
  // engine has to work from the engine's side.
  EXPECT_EQ(launcher_process.get().wait(), platform::ExitStatus::signaled(SIGKILL));

  int raw = 0;
  // With WNOHANG the call returns 0 while the engine runs and its pid once it has ended, which
  // also reaps it.
  EXPECT_TRUE(eventually([&] { return ::waitpid(engine, &raw, WNOHANG) == engine; }));
  // A plain exit with code 0 shows that the engine ended by itself when its input closed, not by a
  // signal.
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << raw;
  // Cleans up after a failed expectation, so that no engine outlives the test.
  if (!testing::process_ended(engine)) ::kill(engine, SIGKILL);
}

TEST_F(EngineLaunch, ProductionPortWhenFree) {
  // Only when nothing else uses the real engine port: this test must not disturb a running Quillory.
  if (auto busy = testing::engine_port_in_use()) GTEST_SKIP() << *busy;
  // Default settings except for the launcher's path, so the port under test is the built-in one,
  // 47147.
  SupervisorSettings production;
  production.launcher_executable = home_.root() / "bin" / "quillory";
  testing::LogCapture log;

  ASSERT_EQ(start_server(build_, bundle("healthy.js"), production), Status{});
  EXPECT_EQ(log.matching("listening on").front().message, "Quillory server listening on http://127.0.0.1:47147");
}

}  // namespace
}  // namespace quillory::api_bridge
