// The program itself, started as a user starts it: a fresh home folder, a fixture engine bundle, no
// reachable distribution server.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "api_bridge/engine_command.h"
#include "app/instance_handover.h"
#include "bundle_manager/bundle_store.h"
#include "platform/http_client.h"
#include "platform/instance_guard.h"
#include "support/engine_port.h"
#include "support/launcher_process.h"
#include "support/processes.h"
#include "support/temp_home.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LauncherProcess;

// The tests follow the program by searching its output for these texts, so the wording here has to
// match what the program writes, down to the port.
constexpr const char* kLauncherShown = "window main shows quillory://localhost/index.html";
constexpr const char* kEngineShown = "window main shows http://127.0.0.1:47147/";
constexpr const char* kHandOver = "second Quillory instance requested; focusing existing window";

// A tiny engine: it answers the health check as bundle 1.4.2 and serves a page that proves, through the
// bridge, that it may call commands; the page's findings and the engine's process id land in report.json.
// /exit ends it with code 7.
// It writes its process id to "pid" beside it at once, and starts listening once a file "go" appears there.
constexpr const char* kFixtureEngine = R"JS('use strict';
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
fs.writeFileSync(path.join(__dirname, 'pid'), String(process.pid));
// Exit handlers run only when the engine ends by itself, as it does at the end of its input.
process.on('exit', () => fs.writeFileSync(path.join(__dirname, 'exited'), 'through its input'));

const page = `<!doctype html><title>Fixture engine</title><script>
(async () => {
  const report = {};
  try {
    report.name = await window.__QUILLORY__.invoke('app_name');
    report.phase = (await window.__QUILLORY__.invoke('launcher_status')).phase;
  } catch (error) {
    report.error = String(error);
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify(report) });
})();
</script>`;

const server = http.createServer((req, res) => {
  if (req.url === '/api/health') {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ data: { app: 'quillory', bundleVersion: '1.4.2' } }));
    return;
  }
  if (req.url === '/exit') {
    console.error('fixture engine ending on request');
    res.end('bye', () => process.exit(7));
    return;
  }
  if (req.url === '/report' && req.method === 'POST') {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      fs.writeFileSync(path.join(__dirname, 'report.json'), JSON.stringify({ pid: process.pid, page: JSON.parse(body) }));
      res.end('ok');
    });
    return;
  }
  res.writeHead(200, { 'content-type': 'text/html' });
  res.end(page);
});

// The test lets the engine answer only once it has seen the launcher page, which a fast engine could
// otherwise replace before it is ever shown.
const go = path.join(__dirname, 'go');
const listenWhenReleased = () => {
  if (fs.existsSync(go)) server.listen(Number(process.env.PORT), process.env.HOSTNAME);
  else setTimeout(listenWhenReleased, 50);
};
listenWhenReleased();
)JS";

// Tries a real connection to the loopback address, so a listener sees a short visit. A connect
// that fails for whatever reason counts as a closed port.
bool port_is_open(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return open;
}

// Signal 0 delivers nothing and only checks the target. A process that may not be signalled still
// exists, which is why just ESRCH counts as gone.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// Each test gets its own fixture object and with it a fresh home. A typical test installs the
// fixture engine, starts the program, waits for texts in its output, closes the window and then
// looks at what is left: processes, port, socket and log.
class Program : public ::testing::Test {
 protected:
  // The program clears the engine port when it starts an engine: nothing it did not start may hold it.
  void SetUp() override {
    // The returned text becomes the reason for the skip. Skipping in SetUp also keeps the test's
    // body from running, so no program is started while the port is taken.
    if (auto busy = testing::engine_port_in_use()) GTEST_SKIP() << *busy;
  }

  // Puts the engine where the program looks for an installed bundle and marks it active, so a
  // start needs no download. With released set to false the engine runs but does not listen until
  // the test writes "go" into the returned folder, where the engine also leaves its own files.
  fs::path install_fixture_engine(bool released) {
    const fs::path bundle = home_.app_data() / "bundles" / "v1.4.2";
    testing::write_file(bundle / "server.js", kFixtureEngine);
    if (released) testing::write_file(bundle / "go", "");
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(bundle_manager::write_active("1.4.2", bundle));
    return bundle;
  }

  // The name picks the output file, so programs that run side by side in one test need different
  // names. In env, a variable mapped to nullopt is taken away instead of set, as the start without
  // a display does.
  std::unique_ptr<LauncherProcess> start(const std::string& name,
                                         const std::map<std::string, std::optional<std::string>>& env = {},
                                         const std::vector<std::string>& args = {}) {
    return std::make_unique<LauncherProcess>(QUILLORY_UNDER_TEST, home_.root() / (name + ".out"), env, args);
  }

  std::string application_log() const { return testing::read_file(home_.log_dir() / "Quillory.log"); }

  // Closes the window like a user and expects the program to end normally.
  static void close_and_expect_exit(LauncherProcess& program) {
    // A fatal failure here leaves only this helper; the calling test goes on with its next line.
    ASSERT_TRUE(testing::close_window_of(program.pid())) << "no window of the program was found";
    // The result is optional, so a program still running after a minute compares unequal to 0 and
    // fails here too.
    EXPECT_EQ(program.wait_for_exit(60s), 0) << program.output();
  }

  // Shared by all starts within one test, which is what lets a second start find the first one's
  // lock and socket. It outlives the programs held in a test's local variables, since those are
  // destroyed before the fixture.
  testing::TempHome home_;
};

// Follows one whole normal run: launcher page, engine page, a command called from that page, and a
// closed window that takes the engine along.
TEST_F(Program, StartsTheInstalledEngineInTheSameWindowAndStopsItWhenTheWindowCloses) {
  const fs::path bundle = install_fixture_engine(false);
  auto program = start("first");
  ASSERT_TRUE(program->wait_for_output(kLauncherShown)) << program->output();
  testing::write_file(bundle / "go", "");
  // Waiting for the failure text as well ends the wait as soon as the start-up fails; the next
  // line then tells the two outcomes apart.
  ASSERT_TRUE(program->wait_for_any_output({kEngineShown, "startup failed: "})) << program->output();
  ASSERT_NE(program->output().find(kEngineShown), std::string::npos) << program->output();
  // The list is compared as a whole: no download phase may appear, as the bundle is already
  // installed.
  EXPECT_EQ(testing::status_phases(program->output()), (std::vector<std::string>{"checking", "starting", "ready"}));

  const fs::path report_file = bundle / "report.json";
  // The page sends its findings only after it has loaded and its commands were answered, so the
  // report can come well after the window shows the address.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(report_file) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(report_file)) << program->output();
  const auto report = nlohmann::json::parse(testing::read_file(report_file));
  // Comparing the whole object also catches a refused command: the page would then have added an
  // "error" entry.
  EXPECT_EQ(report["page"], (nlohmann::json{{"name", "Quillory"}, {"phase", "ready"}}));
  // The id is read while the engine still runs, and the check that it is alive gives the later
  // check that it is gone its meaning.
  const pid_t engine = report["pid"].get<pid_t>();
  EXPECT_TRUE(process_exists(engine));

  close_and_expect_exit(*program);
  EXPECT_FALSE(process_exists(engine)) << "the engine outlived the program";
  EXPECT_FALSE(port_is_open(api_bridge::ENGINE_PORT));
  // The engine that the program stopped is no end to report, and nothing starts it again.
  EXPECT_TRUE(program->lines_with("exited unexpectedly").empty()) << program->output();
  EXPECT_EQ(program->lines_with("starting Quillory server").size(), 1u) << program->output();

  // The log marks where this start began and how it ended.
  const std::string log = application_log();
  EXPECT_NE(
      log.find(fmt::format("[quillory_desktop_lib][INFO] Quillory 1.0.0 starting (process {})\n", program->pid())),
      std::string::npos)
      << log;
  // The exit record must be the very last one, so anything logged after it fails the test.
  EXPECT_TRUE(log.ends_with("[quillory_desktop_lib][INFO] Quillory 1.0.0 exiting with status 0; stopped the engine\n"))
      << log;
}

// The engine is released from the start, as this test does not depend on seeing the launcher page
// first.
TEST_F(Program, AnEngineThatEndsSoonAfterItsStartIsShownOnTheLauncherPageAndClosingStillEndsCleanly) {
  const fs::path bundle = install_fixture_engine(true);
  auto program = start("crash");
  ASSERT_TRUE(program->wait_for_output(kEngineShown)) << program->output();
  // The engine writes this file before it begins to listen, so it is there once the engine's page
  // has been shown.
  const pid_t engine = std::stoi(testing::read_file(bundle / "pid"));
  // The launcher page may have been replaced before it was ever shown.
  const std::size_t launcher_shown = program->lines_with(kLauncherShown).size();

  // The answer is of no interest: the engine exits with code 7 once it has sent it, and the log
  // line below must carry that same code.
  [[maybe_unused]] auto answer = http::get("http://127.0.0.1:47147/exit", {});
  // Within its first minute: not started again, but reported on the launcher page.
  ASSERT_TRUE(program->wait_for_output("Quillory stopped unexpectedly: not starting it again")) << program->output();
  EXPECT_EQ(program
                ->lines_with("[quillory_desktop_lib::api_bridge][ERROR] Quillory server exited unexpectedly "
                             "(exit code: 7).")
                .size(),
            1u)
      << program->output();
  // Counted against the number taken before the crash: if the launcher page was shown once, two
  // are expected, and if it was never shown, one. The check is repeated because the page may
  // appear after the log line.
  EXPECT_TRUE(testing::eventually([&] { return program->lines_with(kLauncherShown).size() == launcher_shown + 1; }))
      << program->output();
  EXPECT_EQ(testing::status_phases(program->output()),
            (std::vector<std::string>{"checking", "starting", "ready", "error"}));
  EXPECT_FALSE(process_exists(engine));
  EXPECT_FALSE(port_is_open(api_bridge::ENGINE_PORT));

  close_and_expect_exit(*program);
  // Counted again after the exit, so a restart at any point of the run would show up as a second
  // line.
  EXPECT_EQ(program->lines_with("starting Quillory server").size(), 1u) << program->output();
  EXPECT_TRUE(application_log().ends_with("exiting with status 0; no engine was running\n")) << application_log();
}

TEST_F(Program, ASecondStartHandsOverAndExitsWithoutAWindow) {
  auto first = start("first");
  ASSERT_TRUE(first->wait_for_output(kLauncherShown)) << first->output();

  // Started from a desktop that hands it a startup notification id: the first takes the focus with it,
  // which ends the desktop's notification of that start. Its arguments are ignored.
  testing::StartupNotifications notifications;
  // The activation token is taken away so that one inherited from the session running the tests
  // cannot stand in for the startup id given here.
  auto second = start(
      "second", {{"DESKTOP_STARTUP_ID", "quillory-test-second-start_TIME4242"}, {"XDG_ACTIVATION_TOKEN", std::nullopt}},
      {"--ignored", "argument"});
  EXPECT_EQ(second->wait_for_exit(60s), 0) << second->output();
  EXPECT_EQ(second->lines_with("exiting with status 0; handed over to the running instance").size(), 1u)
      << second->output();
  EXPECT_TRUE(first->wait_for_output(kHandOver)) << first->output();
  EXPECT_TRUE(notifications.wait_for("remove: ID=\"quillory-test-second-start_TIME4242\""))
      << ::testing::PrintToString(notifications.messages());
  EXPECT_EQ(second->output().find("window main"), std::string::npos) << second->output();
  EXPECT_TRUE(testing::status_phases(second->output()).empty()) << "the second start began a start-up run";
  EXPECT_EQ(testing::windows_of(second->pid()), 0);

  // A message with another tag is answered and otherwise ignored.
  const auto paths = instance_guard_paths(home_.runtime_dir(), "dev.quillory.desktop");
  // The length is given because the payload ends in a zero byte: without it the string would stop
  // after three bytes instead of four.
  auto sent = platform::send_handover(paths.socket, {.tag = kHandoverTag + 1, .payload = std::string("/|x\0", 4)}, 10s);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, platform::HandoverDelivery::delivered);
  // Something that must not happen cannot be waited for, so a wrongly accepted message gets half a
  // second to show. The count stays at one, from the second start.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(first->lines_with(kHandOver).size(), 1u);

  // The hand-over record also reaches the application log.
  const std::string log = application_log();
  EXPECT_NE(log.find(std::string("[quillory_desktop_lib][INFO] ") + kHandOver), std::string::npos);

  close_and_expect_exit(*first);
  EXPECT_FALSE(fs::exists(paths.socket));

  // A start in the same home after the first has ended must open its own window, which shows that
  // the lock was given up as well.
  auto third = start("third");
  EXPECT_TRUE(third->wait_for_output(kLauncherShown)) << third->output();
  close_and_expect_exit(*third);
}

TEST_F(Program, TheSessionsEndBySignalClosesTheProgramAsItsWindowDoesAndTheEngineEndsThroughItsInput) {
  const fs::path bundle = install_fixture_engine(true);
  for (const int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::testing::Message() << "signal " << signal_number);
    // The first round leaves this file behind, and the second would otherwise pass on it. Removing
    // a file that is not there is no error.
    fs::remove(bundle / "exited");
    auto program = start(fmt::format("signal-{}", signal_number));
    ASSERT_TRUE(program->wait_for_any_output({kEngineShown, "startup failed: "})) << program->output();
    program->send_signal(signal_number);
    EXPECT_EQ(program->wait_for_exit(60s), 0) << program->output();
    // The engine's exit handler writes this text, and a killed process runs no such handler, so
    // the file proves an orderly end.
    EXPECT_EQ(testing::read_file(bundle / "exited"), "through its input");
    EXPECT_TRUE(application_log().ends_with("exiting with status 0; stopped the engine\n")) << application_log();
  }
}

TEST_F(Program, TwoStartsAFewMillisecondsApartRunOneStartUpBetweenThem) {
  // An impatient double-click, several times over: one start runs, the other hands over to it.
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    auto one = start(fmt::format("one-{}", round));
    // Varies the gap between the starts: 0, 2 and 4 milliseconds, then the same again.
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 3 * 2));
    auto other = start(fmt::format("other-{}", round));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (one->running() && other->running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    // Either start may win the lock, so the roles are given out by which process has ended, not by
    // which was started first.
    const bool one_ended = !one->running();
    ASSERT_TRUE(one_ended || !other->running()) << "neither start handed over";
    LauncherProcess& ended = one_ended ? *one : *other;
    LauncherProcess& running = one_ended ? *other : *one;
    // No waiting is needed, as this process is already known to have ended; the call only fetches
    // its status.
    EXPECT_EQ(ended.wait_for_exit(0ms), 0) << ended.output();
    EXPECT_EQ(ended.lines_with("exiting with status 0; handed over to the running instance").size(), 1u)
        << ended.output();
    EXPECT_TRUE(testing::status_phases(ended.output()).empty()) << ended.output();
    ASSERT_TRUE(running.wait_for_output(kHandOver)) << running.output();
    EXPECT_FALSE(testing::status_phases(running.output()).empty()) << running.output();
    close_and_expect_exit(running);
  }
}

TEST_F(Program, WithoutAWindowAFailedRunGoesToStandardErrorAndEndsTheProgramAndItsEngine) {
  const fs::path bundle = install_fixture_engine(true);
  // Both variables have to go, or the program could still open a window through the other display
  // system.
  auto program = start("headless", {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  EXPECT_EQ(program->wait_for_exit(60s), 1) << program->output();
  const std::string output = program->output();
  EXPECT_NE(output.find("[quillory_desktop_lib][ERROR] failed to open main window: create main window: no display to "
                        "open windows on"),
            std::string::npos)
      << output;
  // The run still starts the engine, and only then finds no window to show it in.
  EXPECT_EQ(program->lines_with("Quillory server listening on http://127.0.0.1:47147").size(), 1u) << output;
  EXPECT_EQ(program->lines_with("startup failed: main window is not open").size(), 1u) << output;
  // The leading line break ties the message to the start of a line, which sets it apart from log
  // records, where a prefix comes first.
  EXPECT_NE(output.find("\nQuillory couldn't start: main window is not open\n"), std::string::npos) << output;

  const pid_t engine = std::stoi(testing::read_file(bundle / "pid"));
  EXPECT_FALSE(process_exists(engine)) << "the engine outlived the program";
  EXPECT_FALSE(port_is_open(api_bridge::ENGINE_PORT));
  const auto paths = instance_guard_paths(home_.runtime_dir(), "dev.quillory.desktop");
  // An attempt on a held lock is no error but a result without a lock, hence the two separate
  // checks. Getting the lock here proves the program let go of it.
  auto lock = platform::InstanceLock::try_acquire(paths.lock_file);
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_TRUE(lock->lock.has_value()) << "the instance lock is still held";
  EXPECT_FALSE(fs::exists(paths.socket));
  EXPECT_TRUE(application_log().ends_with("exiting with status 1; stopped the engine\n")) << application_log();
}

TEST_F(Program, HelpAndVersionAnswerAtOnceBesideARunningInstanceAndTouchNoFiles) {
  // Another instance holds the lock: an ordinary start would hand over to it.
  const auto paths = instance_guard_paths(home_.runtime_dir(), "dev.quillory.desktop");
  // The lock stays held until this variable goes out of scope at the end of the test, so it covers
  // both starts below.
  auto lock = platform::InstanceLock::try_acquire(paths.lock_file);
  ASSERT_TRUE(lock && lock->lock.has_value());

  // The second case shows that an unknown argument does not get in the way and that help wins over
  // version when both are given.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--version"}, "Quillory 1.0.0\n"},
      {{"--unknown", "--help", "--version"}, "Usage: quillory [--help] [--version]\n"},
  };
  for (const auto& [args, first_line] : cases) {
    auto program = start("answer", {}, args);
    EXPECT_EQ(program->wait_for_exit(10s), 0) << program->output();
    EXPECT_TRUE(program->output().starts_with(first_line)) << program->output();
  }
  // The runtime folder is left out of these checks because the test's own lock file lives there.
  EXPECT_FALSE(fs::exists(home_.state_home()));
  EXPECT_FALSE(fs::exists(home_.data_home()));
  EXPECT_TRUE(fs::is_empty(home_.root() / "home"));
}

TEST_F(Program, ABuildFailureIsReportedOnStandardErrorAndEndsTheProgram) {
  // A plain file where a folder is expected makes creating the log folder fail whatever rights the
  // test runs with, which removed permissions would not do for root.
  testing::write_file(home_.root() / "not-a-folder", "");
  auto program = start("broken", {{"XDG_STATE_HOME", (home_.root() / "not-a-folder").string()}});
  const auto status = program->wait_for_exit(60s);
  // An empty status means the program did not end in time, so this has to hold before the value is
  // read.
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_TRUE(program->output().starts_with("error while building Quillory: create log dir ")) << program->output();
  EXPECT_EQ(program->output().find("window main"), std::string::npos);
}

}  // namespace
}  // namespace quillory
