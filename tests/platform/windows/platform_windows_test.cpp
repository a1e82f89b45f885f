// The Windows seams against the real system (under Wine here): the engine started with the real node.exe,
// its streams, job and exit codes; the instance mutex and a hand-over between two processes; netstat and
// taskkill through a stand-in; known folders; replacing a file.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/durable_files.h"
#include "platform/file_descriptor.h"
#include "platform/environment.h"
#include "platform/http_client.h"
#include "platform/port_tools.h"
#include "platform/process.h"
#include "platform/process_self.h"
#include "platform/single_instance.h"
#include "platform/tcp_probe.h"
#include "platform/paths.h"
#include "platform/win32.h"

namespace quillory::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 47190;

fs::path helper() { return executable_path().value_or("").parent_path() / "windows_test_helper.exe"; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::optional<ExitStatus> exit_within(ChildProcess& child, std::chrono::milliseconds limit) {
  std::optional<ExitStatus> status;
  eventually([&] { return (status = child.try_wait()).has_value(); }, limit);
  return status;
}

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quillory test " + std::to_string(::GetCurrentProcessId()) + " " +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

// The server log as the launcher opens it: one handle for output, a duplicate for errors, and sharing that
// lets readers (and a deleting rotation) in while the engine writes.
struct LogHandles {
  FileDescriptor out;
  FileDescriptor err;
};

LogHandles open_log(const fs::path& path) {
  LogHandles log;
  auto out = open_truncated(path);
  EXPECT_TRUE(out) << out.error();
  if (!out) return log;
  auto err = duplicate(out->get());
  EXPECT_TRUE(err) << err.error();
  log.out = std::move(*out);
  if (err) log.err = std::move(*err);
  return log;
}

bool inheritable(const FileDescriptor& file) {
  DWORD flags = 0;
  return ::GetHandleInformation(file.get(), &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

// The application log: a second instance appends to it and rotates it away by renaming while the first
// still holds it open; the first notices and writes on into the renamed file until it reopens.
TEST_F(TempDir, ALogOpenForAppendingCanBeRotatedUnderItsWriter) {
  const fs::path log = dir_ / "Quillory.log";
  auto first = open_for_append(log);
  ASSERT_TRUE(first) << first.error();
  EXPECT_FALSE(inheritable(*first));
  ASSERT_TRUE(write_fully(first->get(), "one\n"));
  EXPECT_TRUE(path_names_open_file(log, first->get()));

  auto second = open_for_append(log);
  ASSERT_TRUE(second) << second.error();
  ASSERT_TRUE(write_fully(second->get(), "two\n"));
  EXPECT_EQ(file_size(*first), 8u);
  std::error_code ec;
  fs::rename(log, dir_ / "Quillory.log.1", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_FALSE(path_names_open_file(log, first->get()));
  ASSERT_TRUE(write_fully(first->get(), "three\n"));
  EXPECT_EQ(read_file(dir_ / "Quillory.log.1"), "one\ntwo\nthree\n");

  auto reopened = open_for_append(log);
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_TRUE(path_names_open_file(log, reopened->get()));
  EXPECT_FALSE(path_names_open_file(log, first->get()));
}

TEST_F(TempDir, NewFilesNeverOverwriteAndDurableWritesAndFlushesSucceed) {
  const fs::path key = dir_ / "key.pem";
  auto created = create_new_file(key, std::filesystem::perms(0600));
  ASSERT_TRUE(created && *created);
  EXPECT_FALSE(inheritable(**created));
  ASSERT_TRUE(write_durably(std::move(**created), "secret\n", std::filesystem::perms(0600)));
  auto again = create_new_file(key, std::filesystem::perms(0600));
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(read_file(key), "secret\n");

  fs::create_directories(dir_ / "tree" / "lib");
  std::ofstream(dir_ / "tree" / "lib" / "a.js") << "a";
  auto tree = sync_tree(dir_ / "tree");
  EXPECT_TRUE(tree) << tree.error();
  auto folder = sync_directory(dir_);
  EXPECT_TRUE(folder) << folder.error();
}

class Engine : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    auto node = process_environment()("QUILLORY_TEST_NODE_EXE");
    if (!node) GTEST_FAIL() << "QUILLORY_TEST_NODE_EXE must name node.exe";
    node_ = *node;
  }
  fs::path node_;
};

TEST_F(Engine, RunsWithItsArgumentsAndEnvironmentAndEndsWhenItsInputCloses) {
  const fs::path bundle = dir_ / "bundle with space";
  fs::create_directories(bundle);
  std::ofstream(bundle / "server.js")
      << "console.log(JSON.stringify({argv: process.argv.slice(1), port: process.env.PORT, cwd: process.cwd()}));\n"
         "console.error('to errors');\n"
         "require('net').createServer().listen(" << kPort << ", '127.0.0.1');\n";
  const fs::path log_path = dir_ / "server.log";
  auto log = open_log(log_path);
  const std::string bootstrap =
      "process.stdin.on('end',()=>process.exit(0));process.stdin.on('error',()=>process.exit(0));"
      "process.stdin.resume();require(process.argv[1]);";
  auto environment = current_environment();
  environment.push_back("PORT=" + std::to_string(kPort));
  auto engine = spawn({.program = node_,
                       .arguments = {"--eval", bootstrap, (bundle / "server.js").string(), R"(say "hi" \)"},
                       .working_directory = bundle,
                       .environment = environment,
                       .stdout_fd = log.out.get(),
                       .stderr_fd = log.err.get()});
  ASSERT_TRUE(engine) << engine.error();
  log = {};

  ASSERT_TRUE(eventually([] { return tcp_connects("127.0.0.1", kPort, 300ms); })) << read_file(log_path);
  EXPECT_EQ(engine->try_wait(), std::nullopt);

  engine->close_stdin();
  const auto status = exit_within(*engine, 10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ExitStatus::exited(0));
  const std::string output = read_file(log_path);
  EXPECT_NE(output.find(R"("argv":[")"), std::string::npos) << output;
  EXPECT_NE(output.find(R"(bundle with space\\server.js","say \"hi\" \\"])"), std::string::npos) << output;
  EXPECT_NE(output.find(R"("port":"47190")"), std::string::npos) << output;
  EXPECT_NE(output.find(R"(bundle with space")"), std::string::npos) << output;
  EXPECT_NE(output.find("to errors"), std::string::npos) << output;
  EXPECT_FALSE(tcp_connects("127.0.0.1", kPort, 300ms));
}

TEST_F(Engine, KillEndsItWithCodeOneAndCrashCodesKeepTheirTopBit) {
  auto stubborn = spawn({.program = node_,
                         .arguments = {"--eval", "process.stdin.resume();setInterval(()=>{},1000);"},
                         .environment = current_environment()});
  ASSERT_TRUE(stubborn) << stubborn.error();
  stubborn->close_stdin();
  EXPECT_FALSE(exit_within(*stubborn, 500ms));
  stubborn->kill();
  EXPECT_EQ(stubborn->wait(), ExitStatus::exited(1));

  auto crash = spawn({.program = node_,
                      .arguments = {"--eval", "process.exit(0xC0000005|0)"},
                      .environment = current_environment()});
  ASSERT_TRUE(crash) << crash.error();
  EXPECT_EQ(crash->wait(), ExitStatus::exited(static_cast<int>(0xC0000005u)));
}

TEST_F(Engine, EndsWithTheLauncherThatStartedIt) {
  const fs::path pid_file = dir_ / "engine.pid";
  auto parent = spawn({.program = helper(),
                       .arguments = {"engine-parent", node_.string(), pid_file.string()},
                       .environment = current_environment()});
  ASSERT_TRUE(parent) << parent.error();
  ASSERT_TRUE(eventually([&] { return read_file(pid_file).ends_with("\n"); }));
  const DWORD engine_pid = static_cast<DWORD>(std::stoul(read_file(pid_file)));
  FileDescriptor engine(::OpenProcess(SYNCHRONIZE, FALSE, engine_pid));
  ASSERT_TRUE(engine) << win32::last_error_text();
  EXPECT_EQ(::WaitForSingleObject(engine.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

  parent->kill();
  parent->wait();
  EXPECT_EQ(::WaitForSingleObject(engine.get(), 15'000), static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST(ProcessSelf, KnowsItsOwnExecutableAndArguments) {
  const auto self = executable_path();
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->is_absolute()) << self->string();
  EXPECT_EQ(self->filename(), "windows_platform_tests.exe");
  EXPECT_EQ(executable_suffix(), ".exe");
  const auto args = command_line();
  ASSERT_FALSE(args.empty());
  EXPECT_TRUE(args[0].ends_with("windows_platform_tests.exe")) << args[0];
  EXPECT_TRUE(working_directory());
}

TEST(Spawn, AMissingProgramIsTheSystemsText) {
  auto missing = spawn({.program = "quillory-no-such-runtime", .environment = current_environment()});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

class SingleInstance : public TempDir {};

TEST_F(SingleInstance, ASecondProcessHandsOverAndEndsWithZero) {
  const std::string identifier = "dev.quillory.desktop.test-" + std::to_string(::GetCurrentProcessId());
  const fs::path ready = dir_ / "ready";
  const fs::path received = dir_ / "received";
  auto first = spawn({.program = helper(),
                      .arguments = {"instance-first", identifier, ready.string(), received.string()},
                      .environment = current_environment()});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(eventually([&] { return fs::exists(ready) || first->try_wait(); }));
  ASSERT_TRUE(fs::exists(ready)) << "the first instance ended early";

  // While the first holds the mutex, no one else owns it.
  auto held = InstanceLock::try_acquire(instance_names(identifier));
  ASSERT_TRUE(held) << held.error();
  EXPECT_FALSE(*held);

  auto second = spawn({.program = helper(),
                       .arguments = {"instance-second", identifier, R"(C:\work dir|a|b|c)"},
                       .environment = current_environment()});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(exit_within(*second, 20s), ExitStatus::exited(0));
  EXPECT_EQ(exit_within(*first, 20s), ExitStatus::exited(0));
  EXPECT_EQ(read_file(received), std::string("7:other") + '\0' + "\n1542:" + R"(C:\work dir|a|b|c)" + '\0' + "\n");

  // With the first instance gone, the next start is a first instance again.
  auto next = InstanceLock::try_acquire(instance_names(identifier));
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(*next);
  EXPECT_EQ(send_handover(instance_names(identifier), {.tag = 1542}, 1s), HandoverDelivery::nobody_listening);
}

class PortToolsStandIn : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    log_ = dir_ / "tool.log";
    ::SetEnvironmentVariableW(L"QUILLORY_FAKE_TOOL_LOG", log_.wstring().c_str());
    ::SetEnvironmentVariableW(L"QUILLORY_FAKE_TOOL_OUTPUT", (dir_ / "table.txt").wstring().c_str());
  }
  void TearDown() override {
    ::SetEnvironmentVariableW(L"QUILLORY_FAKE_TOOL_LOG", nullptr);
    ::SetEnvironmentVariableW(L"QUILLORY_FAKE_TOOL_OUTPUT", nullptr);
    TempDir::TearDown();
  }
  fs::path log_;
  PortTools tools_{.netstat = helper(), .taskkill = helper()};
};

TEST_F(PortToolsStandIn, NetstatIsAskedOnceAndItsListenersAreRead) {
  const auto own = ::GetCurrentProcessId();
  std::ofstream(dir_ / "table.txt", std::ios::binary)
      << "\r\nActive Connections\r\n\r\n  Proto  Local Address          Foreign Address        State           PID\r\n"
      << "  TCP    0.0.0.0:47147          0.0.0.0:0              LISTENING       4242\r\n"
      << "  TCP    [::]:47147             [::]:0                 LISTENING       " << own << "\r\n"
      << "  TCP    127.0.0.1:47147        127.0.0.1:51234        ESTABLISHED     5151\r\n";
  EXPECT_EQ(netstat_listeners(47147, tools_), (std::vector<ProcessId>{4242}));
  EXPECT_NE(read_file(log_).find(" -ano\n"), std::string::npos) << read_file(log_);
}

TEST_F(PortToolsStandIn, TaskkillReachesStrangersButNeverTheLauncherItsDescendantsOrTheSystem) {
  // A child that starts an engine of its own: both are our descendants. It must not act as the stand-in.
  auto environment = current_environment();
  std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("QUILLORY_FAKE_TOOL_"); });
  const fs::path pid_file = dir_ / "engine.pid";
  auto node = process_environment()("QUILLORY_TEST_NODE_EXE");
  ASSERT_TRUE(node);
  auto child = spawn({.program = helper(), .arguments = {"engine-parent", *node, pid_file.string()},
                      .environment = environment});
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(eventually([&] { return read_file(pid_file).ends_with("\n"); }));
  const auto grandchild = static_cast<ProcessId>(std::stol(read_file(pid_file)));

  // Ancestors are spared by the same rule (see the shared tests); under Wine the first Windows process
  // has no Windows parent to try it on.
  for (const ProcessId spared : {static_cast<ProcessId>(::GetCurrentProcessId()), static_cast<ProcessId>(child->pid()),
                                 grandchild, 0, 4}) {
    EXPECT_FALSE(taskkill_tree(spared, true, tools_)) << spared;
  }
  child->kill();
  child->wait();

  // An id that no process has is a stranger.
  EXPECT_TRUE(taskkill_tree(999'999'996, false, tools_));
  EXPECT_TRUE(taskkill_tree(999'999'996, true, tools_));
  const std::string calls = read_file(log_);
  EXPECT_NE(calls.find(" /PID 999999996 /T\n"), std::string::npos) << calls;
  EXPECT_NE(calls.find(" /PID 999999996 /T /F\n"), std::string::npos) << calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 2) << calls;
}

TEST_F(TempDir, ReplacingAFileLeavesTheNewContentAndNoTemporaryFile) {
  const fs::path target = dir_ / "active.json";
  ASSERT_TRUE(replace_file_atomically(target, "old\n"));
  auto replaced = replace_file_atomically(target, "new\n");
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(read_file(target), "new\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}
// A distribution server on the Linux side, reached over plain HTTP: certificate checks are proven by the
// Linux tests of the same client code, since Wine's Schannel does not check them as Windows does.
TEST(HttpClient, FetchesFromAServerOnLoopbackAndReportsFailuresWithTheUrl) {
  auto base = process_environment()("QUILLORY_TEST_HTTP_URL");
  ASSERT_TRUE(base) << "QUILLORY_TEST_HTTP_URL must name the test server";
  auto manifest = http::get(*base + "/manifest-windows-x64.json", {.request_timeout = 10s});
  ASSERT_TRUE(manifest) << manifest.error().text;
  EXPECT_EQ(manifest->status, 200);
  EXPECT_EQ(manifest->body, "{\"version\": \"1.0.0\"}\n");

  auto missing = http::get(*base + "/manifest-nowhere.json", {.request_timeout = 10s});
  ASSERT_TRUE(missing) << missing.error().text;
  EXPECT_EQ(missing->status, 404);

  auto refused = http::get("http://127.0.0.1:9/manifest-windows-x64.json", {.request_timeout = 5s});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, http::ErrorKind::request);
  EXPECT_TRUE(refused.error().text.starts_with(
      "error sending request for url (http://127.0.0.1:9/manifest-windows-x64.json): "))
      << refused.error().text;

  auto not_http = http::get("file:///C:/windows/win.ini", {});
  ASSERT_FALSE(not_http);
  EXPECT_NE(not_http.error().text.find("only http and https"), std::string::npos) << not_http.error().text;
}

TEST(UserDirs, AreTheRoamingAndLocalApplicationDataFolders) {
  const auto roaming = paths::user_data_home();
  const auto local = paths::user_state_home();
  ASSERT_TRUE(roaming && local);
  EXPECT_TRUE(fs::is_directory(*roaming)) << roaming->string();
  EXPECT_TRUE(fs::is_directory(*local)) << local->string();
  EXPECT_NE(*roaming, *local);
  EXPECT_EQ(roaming->filename(), "Roaming");
}

}  // namespace
}  // namespace quillory::platform
