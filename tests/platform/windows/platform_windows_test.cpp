// The Windows seams against the real system (under Wine here): the engine started with the real node.exe,
// its streams, job and exit codes; the instance mutex and a hand-over between two processes; netstat and
// taskkill through a stand-in; known folders; replacing a file.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/durable_files.h"
#include "platform/environment.h"
#include "platform/extended_length.h"
#include "platform/file_descriptor.h"
#include "platform/folder_tree.h"
#include "platform/http_client.h"
#include "platform/instance_guard.h"
#include "platform/move_path.h"
#include "platform/paths.h"
#include "platform/port_holders.h"
#include "platform/port_tools.h"
#include "platform/process.h"
#include "platform/process_self.h"
#include "platform/tcp_probe.h"
#include "platform/win32.h"

namespace quillory::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The script text, the PORT variable and the probes share this port. The expected output further
// down spells it out as "47190", so a change here must be made there too.
constexpr std::uint16_t kPort = 47190;

// The helper lies beside the test executable and takes its role from its first argument, or acts
// as netstat and taskkill while the QUILLORY_FAKE_TOOL_ variables are set. If the own path cannot
// be read, a bare relative file name is left.
fs::path helper() { return executable_path().value_or("").parent_path() / "windows_test_helper.exe"; }

// Binary mode keeps carriage returns and NUL bytes as they are. A file that cannot be opened reads
// as empty, which lets callers poll for one that another process has yet to write.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The condition is tried before the clock is looked at, so it runs at least once even with a limit
// of zero. The wait can overrun the limit by one pause of 50 ms plus the time the condition itself
// takes.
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
  // The condition stores what try_wait() returned, so the status that ended the wait is the one
  // handed back. If the limit passes first, the last value stored is nullopt, meaning the child
  // still runs.
  eventually([&] { return (status = child.try_wait()).has_value(); }, limit);
  return status;
}

// Gives each test a folder of its own, kept apart by process id and test name. The name contains
// spaces, so paths below it reach child processes intact only if their arguments are quoted.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quillory test " + std::to_string(::GetCurrentProcessId()) + " " +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so an earlier run may have left a folder of the same name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code, a file that is still held leaves the folder behind instead of throwing
    // out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST(ExtendedLength, IsAbsoluteBackslashedAndNormalAndLeavesPrefixedPathsAlone) {
  const std::pair<std::wstring, std::wstring> cases[] = {
      {LR"(C:\data\x)", LR"(\\?\C:\data\x)"},
      {LR"(C:/data/./a/../x)", LR"(\\?\C:\data\x)"},
      {LR"(\\server\share\x)", LR"(\\?\UNC\server\share\x)"},
      {LR"(//server/share/x)", LR"(\\?\UNC\server\share\x)"},
      {LR"(\\?\C:\x)", LR"(\\?\C:\x)"},
      {LR"(\\?\UNC\server\share)", LR"(\\?\UNC\server\share)"},
      {LR"(\\.\pipe\x)", LR"(\\.\pipe\x)"},
  };
  for (const auto& [plain, extended] : cases)
    EXPECT_EQ(extended_length(plain).native(), extended) << win32::to_utf8(plain);
  // A relative path has to be joined to the current folder first, since a prefixed path is taken
  // literally.
  EXPECT_EQ(extended_length("rel\\x").native(), LR"(\\?\)" + (fs::current_path() / "rel" / "x").native());
}

// Deeper than MAX_PATH: the C runtime behind std::filesystem cannot even list such a folder.
TEST_F(TempDir, TreesDeeperThanMaxPathAreMadeWrittenMovedListedFlushedAndRemoved) {
  fs::path deep = dir_;
  // Each level adds 37 characters and a separator, so eight levels add 304 and pass the 260 of
  // MAX_PATH whatever the temporary folder is called.
  for (int level = 1; level <= 8; ++level) deep /= "a-package-with-a-long-name-at-depth-" + std::to_string(level);
  ASSERT_GT(deep.native().size(), 300u);
  auto made = create_folders(deep);
  ASSERT_TRUE(made) << made.error();
  // Making folders that already exist counts as success.
  EXPECT_TRUE(create_folders(deep));
  auto file = open_truncated(deep / "index.js");
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(write_durably(std::move(*file), "module.exports = 1;\n", fs::perms(0644)));
  auto moved = move_path(deep / "index.js", deep / "main.js");
  ASSERT_TRUE(moved) << moved.error();
  // Asked of the system directly with the prefixed path, because std::filesystem does not cope
  // with this depth.
  EXPECT_NE(::GetFileAttributesW(extended_length(deep / "main.js").c_str()), INVALID_FILE_ATTRIBUTES);
  auto tree = list_tree(dir_);
  ASSERT_TRUE(tree) << tree.error();
  // Eight is the number of levels made above: the folder the listing starts from is not counted.
  EXPECT_EQ(tree->folders.size(), 8u);
  ASSERT_EQ(tree->files.size(), 1u);
  EXPECT_EQ(tree->files[0].filename(), "main.js");
  auto synced = sync_folders(dir_);
  EXPECT_TRUE(synced) << synced.error();

  // The deep tree has to be gone before TearDown, whose fs::remove_all cannot list it.
  auto removed = remove_tree(dir_ / "a-package-with-a-long-name-at-depth-1");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(::GetFileAttributesW(extended_length(dir_ / "a-package-with-a-long-name-at-depth-1").c_str()),
            INVALID_FILE_ATTRIBUTES);
  // Removing what is not there succeeds, while listing it is an error.
  EXPECT_TRUE(remove_tree(dir_ / "missing"));
  EXPECT_FALSE(list_tree(dir_ / "missing"));
}

// The server log as the launcher opens it: one handle for output, a duplicate for errors, and sharing that
// lets readers (and a deleting rotation) in while the engine writes.
struct LogHandles {
  FileDescriptor out;
  FileDescriptor err;
};

LogHandles open_log(const fs::path& path) {
  LogHandles log;
  auto out = open_truncated(path);
  // EXPECT is used because ASSERT cannot return from a function with a result. If the file does
  // not open, both handles stay empty; if just the duplicate fails, the output handle is still
  // returned.
  EXPECT_TRUE(out) << out.error();
  if (!out) return log;
  auto err = duplicate(out->get());
  EXPECT_TRUE(err) << err.error();
  log.out = std::move(*out);
  if (err) log.err = std::move(*err);
  return log;
}

// The answer is also false when the handle cannot be queried, so the tests first assert that the
// file was opened.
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
  // The size belongs to the file, not to what this handle wrote: four bytes of "one\n" and four of
  // "two\n" from the other handle.
  EXPECT_EQ(file_size(*first), 8u);
  std::error_code ec;
  // Windows allows this rename only if both open handles share deletion.
  fs::rename(log, dir_ / "Quillory.log.1", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_FALSE(path_names_open_file(log, first->get()));
  ASSERT_TRUE(write_fully(first->get(), "three\n"));
  // The first handle last wrote at offset 4, yet "three\n" lands after "two\n": appending goes to
  // the current end of the file, so two writers do not overwrite each other.
  EXPECT_EQ(read_file(dir_ / "Quillory.log.1"), "one\ntwo\nthree\n");

  auto reopened = open_for_append(log);
  ASSERT_TRUE(reopened) << reopened.error();
  // The path exists again, but as a new file. The old handle must still be told apart from it, so
  // the comparison has to be about which file is open, not about whether the name exists.
  EXPECT_TRUE(path_names_open_file(log, reopened->get()));
  EXPECT_FALSE(path_names_open_file(log, first->get()));
}

TEST_F(TempDir, NewFilesNeverOverwriteAndDurableWritesAndFlushesSucceed) {
  const fs::path key = dir_ / "key.pem";
  auto created = create_new_file(key, std::filesystem::perms(0600));
  // The result has two layers: the outer one fails on an error, the inner one is empty when the
  // name is already taken. The second attempt below therefore succeeds outside and is empty
  // inside.
  ASSERT_TRUE(created && *created);
  EXPECT_FALSE(inheritable(**created));
  ASSERT_TRUE(write_durably(std::move(**created), "secret\n", std::filesystem::perms(0600)));
  auto again = create_new_file(key, std::filesystem::perms(0600));
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(read_file(key), "secret\n");

  fs::create_directories(dir_ / "tree" / "lib");
  std::ofstream(dir_ / "tree" / "lib" / "a.js") << "a";
  auto tree = sync_folders(dir_ / "tree");
  EXPECT_TRUE(tree) << tree.error();
  auto folder = sync_directory(dir_);
  EXPECT_TRUE(folder) << folder.error();
}

class Engine : public TempDir {
 protected:
  // A fatal failure during set-up makes GoogleTest skip the test body, so tests of this fixture
  // can rely on node_ being set.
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
  // The script reports what it was given on both streams, then listens. The open server keeps node
  // alive, so the process does not end by itself before its input closes.
  std::ofstream(bundle / "server.js")
      << "console.log(JSON.stringify({argv: process.argv.slice(1), port: process.env.PORT, cwd: process.cwd()}));\n"
         "console.error('to errors');\n"
         "require('net').createServer().listen("
      << kPort << ", '127.0.0.1');\n";
  const fs::path log_path = dir_ / "server.log";
  auto log = open_log(log_path);
  // The handlers are registered before the server is loaded, so an early end of input is not
  // missed. With --eval no script name takes a place in process.argv: index 0 is node and index 1
  // the path of server.js.
  const std::string bootstrap =
      "process.stdin.on('end',()=>process.exit(0));process.stdin.on('error',()=>process.exit(0));"
      "process.stdin.resume();require(process.argv[1]);";
  auto environment = current_environment();
  environment.push_back("PORT=" + std::to_string(kPort));
  // The last argument holds spaces, quotes and a final backslash. On a Windows command line that
  // backslash would escape the closing quote unless it is doubled, and the argument would arrive
  // changed.
  auto engine = spawn({.program = node_,
                       .arguments = {"--eval", bootstrap, (bundle / "server.js").string(), R"(say "hi" \)"},
                       .working_directory = bundle,
                       .environment = environment,
                       .stdout_fd = log.out.get(),
                       .stderr_fd = log.err.get()});
  ASSERT_TRUE(engine) << engine.error();
  // The engine has handles of its own by now; this closes the launcher's, and the output must keep
  // arriving without them.
  log = {};

  ASSERT_TRUE(eventually([] { return tcp_connects("127.0.0.1", kPort, 300ms); })) << read_file(log_path);
  // The port answers, so the script is up, and with its input still open it must not have ended.
  EXPECT_EQ(engine->try_wait(), std::nullopt);

  engine->close_stdin();
  const auto status = exit_within(*engine, 10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ExitStatus::exited(0));
  const std::string output = read_file(log_path);
  EXPECT_NE(output.find(R"("argv":[")"), std::string::npos) << output;
  EXPECT_NE(output.find(R"(bundle with space\\server.js","say \"hi\" \\"])"), std::string::npos) << output;
  EXPECT_NE(output.find(R"("port":"47190")"), std::string::npos) << output;
  // The quote straight after the folder name matches the working directory alone, since in the
  // argument list the path goes on to server.js.
  EXPECT_NE(output.find(R"(bundle with space")"), std::string::npos) << output;
  EXPECT_NE(output.find("to errors"), std::string::npos) << output;
  EXPECT_FALSE(tcp_connects("127.0.0.1", kPort, 300ms));
}

TEST_F(Engine, KillEndsItWithCodeOneAndCrashCodesKeepTheirTopBit) {
  // There is no handler for the end of input and the timer keeps the event loop busy, so closing
  // the input does not stop this one and kill() has to.
  auto stubborn = spawn({.program = node_,
                         .arguments = {"--eval", "process.stdin.resume();setInterval(()=>{},1000);"},
                         .environment = current_environment()});
  ASSERT_TRUE(stubborn) << stubborn.error();
  stubborn->close_stdin();
  EXPECT_FALSE(exit_within(*stubborn, 500ms));
  stubborn->kill();
  EXPECT_EQ(stubborn->wait(), ExitStatus::exited(1));

  // In JavaScript "|0" turns 0xC0000005 into the signed value -1073741819. The same 32 bits must
  // come back from the child, so the expected code is cast to int in the same way.
  auto crash = spawn(
      {.program = node_, .arguments = {"--eval", "process.exit(0xC0000005|0)"}, .environment = current_environment()});
  ASSERT_TRUE(crash) << crash.error();
  EXPECT_EQ(crash->wait(), ExitStatus::exited(static_cast<int>(0xC0000005u)));
}

TEST_F(Engine, EndsWithTheLauncherThatStartedIt) {
  const fs::path pid_file = dir_ / "engine.pid";
  auto parent = spawn({.program = helper(),
                       .arguments = {"engine-parent", node_.string(), pid_file.string()},
                       .environment = current_environment()});
  ASSERT_TRUE(parent) << parent.error();
  // The id counts as written once its line break is there; without that check a half-written
  // number could be parsed.
  ASSERT_TRUE(eventually([&] { return read_file(pid_file).ends_with("\n"); }));
  const DWORD engine_pid = static_cast<DWORD>(std::stoul(read_file(pid_file)));
  // Opened while the engine is alive: the handle keeps referring to this very process after it
  // ends, whereas its id could by then belong to another. SYNCHRONIZE is enough for waiting.
  FileDescriptor engine(::OpenProcess(SYNCHRONIZE, FALSE, engine_pid));
  ASSERT_TRUE(engine) << win32::last_error_text();
  // A wait of zero that times out means the process is still running, so its end below can be put
  // down to the launcher's.
  EXPECT_EQ(::WaitForSingleObject(engine.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

  // A killed helper gets no chance to stop its engine, so the engine's end must follow from the
  // system releasing what the helper held.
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
  // Compared by its ending, because the first argument is whatever the starting process passed,
  // with or without a folder.
  EXPECT_TRUE(args[0].ends_with("windows_platform_tests.exe")) << args[0];
  EXPECT_TRUE(working_directory());
}

TEST(Spawn, AMissingProgramIsTheSystemsText) {
  auto missing = spawn({.program = "quillory-no-such-runtime", .environment = current_environment()});
  ASSERT_FALSE(missing);
  // Only the number is compared, since the words before it come from the system.
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
}

class SingleInstance : public TempDir {};

TEST_F(SingleInstance, ASecondProcessHandsOverAndEndsWithZero) {
  // The process id keeps these names apart from those of an installed launcher or of another test
  // run.
  const std::string identifier = "dev.quillory.desktop.test-" + std::to_string(::GetCurrentProcessId());
  const fs::path ready = dir_ / "ready";
  const fs::path received = dir_ / "received";
  auto first = spawn({.program = helper(),
                      .arguments = {"instance-first", identifier, ready.string(), received.string()},
                      .environment = current_environment()});
  ASSERT_TRUE(first) << first.error();
  // The wait also stops when the first process ends, so a failed start is reported at once and not
  // after the full limit.
  ASSERT_TRUE(eventually([&] { return fs::exists(ready) || first->try_wait(); }));
  ASSERT_TRUE(fs::exists(ready)) << "the first instance ended early";

  // While the first holds the mutex, no one else owns it.
  auto held = InstanceLock::try_acquire(instance_names(identifier));
  // Finding the lock taken is not an error: the call succeeds and hands back an empty lock.
  ASSERT_TRUE(held) << held.error();
  EXPECT_FALSE(held->lock);

  auto second = spawn({.program = helper(),
                       .arguments = {"instance-second", identifier, R"(C:\work dir|a|b|c)"},
                       .environment = current_environment()});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(exit_within(*second, 20s), ExitStatus::exited(0));
  EXPECT_EQ(exit_within(*first, 20s), ExitStatus::exited(0));
  // Each record is a tag, a colon, the payload, a NUL and a line break. The NUL is added as a
  // character because a string literal would end at it and add nothing.
  EXPECT_EQ(read_file(received), std::string("7:other") + '\0' + "\n1542:" + R"(C:\work dir|a|b|c)" + '\0' + "\n");

  // With the first instance gone, the next start is a first instance again.
  auto next = InstanceLock::try_acquire(instance_names(identifier));
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(next->lock);
  // Holding the lock does not by itself receive anything: this process owns the names but has not
  // started to listen, so the sender is told that nobody does.
  EXPECT_EQ(send_handover(instance_names(identifier), {.tag = 1542}, 1s), HandoverDelivery::nobody_listening);
}

// Puts the helper in place of netstat and taskkill. The variables are set in the test process and
// inherited by its children; they tell the helper where to log its calls and which file holds the
// table to print.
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
  // Of the three rows for the port, one listener belongs to this very process and one row is an
  // established connection, so 4242 is the single id to report.
  std::ofstream(dir_ / "table.txt", std::ios::binary)
      << "\r\nActive Connections\r\n\r\n  Proto  Local Address          Foreign Address        State           PID\r\n"
      << "  TCP    0.0.0.0:47147          0.0.0.0:0              LISTENING       4242\r\n"
      << "  TCP    [::]:47147             [::]:0                 LISTENING       " << own << "\r\n"
      << "  TCP    127.0.0.1:47147        127.0.0.1:51234        ESTABLISHED     5151\r\n";
  EXPECT_EQ(netstat_listeners(47147, tools_), (std::vector<ProcessId>{4242}));
  // The line break right after -ano shows that no further argument was passed.
  EXPECT_NE(read_file(log_).find(" -ano\n"), std::string::npos) << read_file(log_);
}

TEST_F(PortToolsStandIn, TaskkillReachesStrangersButNeverTheLauncherItsDescendantsOrTheSystem) {
  // A child that starts an engine of its own: both are our descendants. It must not act as the stand-in.
  auto environment = current_environment();
  std::erase_if(environment, [](const std::string& entry) { return entry.starts_with("QUILLORY_FAKE_TOOL_"); });
  const fs::path pid_file = dir_ / "engine.pid";
  auto node = process_environment()("QUILLORY_TEST_NODE_EXE");
  ASSERT_TRUE(node);
  auto child = spawn(
      {.program = helper(), .arguments = {"engine-parent", *node, pid_file.string()}, .environment = environment});
  ASSERT_TRUE(child) << child.error();
  ASSERT_TRUE(eventually([&] { return read_file(pid_file).ends_with("\n"); }));
  const auto grandchild = static_cast<ProcessId>(std::stol(read_file(pid_file)));

  // Ancestors are spared by the same rule (see the shared tests); under Wine the first Windows process
  // has no Windows parent to try it on.
  for (const ProcessId spared :
       {static_cast<ProcessId>(::GetCurrentProcessId()), static_cast<ProcessId>(child->pid()), grandchild, 0, 4}) {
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
  // Two lines for the two calls just made: for the spared ids the tool was not even started.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 2) << calls;
}

TEST_F(PortToolsStandIn, HoldersAreOwnedByThisUserOrUnknownAndOnlyOthersAreLeftAlone) {
  auto node = process_environment()("QUILLORY_TEST_NODE_EXE");
  ASSERT_TRUE(node);
  auto child = spawn({.program = *node,
                      .arguments = {"--eval", "setInterval(() => {}, 1000);"},
                      .environment = current_environment()});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(process_owner(static_cast<pid_t>(::GetCurrentProcessId())), ProcessOwner::this_user);
  EXPECT_EQ(process_owner(static_cast<pid_t>(child->pid())), ProcessOwner::this_user);
  EXPECT_EQ(process_owner(999'999'996), ProcessOwner::unknown);
  // Whatever the token says, our own child is stopped and an id without a process is left alone only when
  // running elevated.
  std::vector<pid_t> holders{static_cast<pid_t>(child->pid()), 999'999'996};
  // The call edits the list it is given: holders to be left alone are taken out and returned with
  // a reason, the rest stay to be stopped.
  const auto spared = spare_others(holders);
  std::printf("running elevated: %d\n", running_elevated());
  // An unknown owner is treated by privilege. Elevated, the launcher could stop another user's
  // process, so the id is spared; otherwise it stays in the list, which keeps both entries.
  if (running_elevated()) {
    EXPECT_EQ(spared, (std::vector<SparedHolder>{{999'999'996, "its user cannot be read"}}));
    EXPECT_EQ(holders, (std::vector<pid_t>{static_cast<pid_t>(child->pid())}));
  } else {
    EXPECT_TRUE(spared.empty());
    EXPECT_EQ(holders.size(), 2u);
  }
  child->kill();
  child->wait();
}

// A program planted where CreateProcessW would look first (the current folder; the launcher's own folder is
// searched the same way) is never run in place of the system's tool or of a runtime found on PATH.
TEST_F(PortToolsStandIn, ProgramsPlantedInTheCurrentFolderAreNeverRun) {
  // The planted programs are copies of the helper, which writes to the log when it runs with the
  // fixture's variables set. A missing log file thus shows that none of them ran.
  for (const char* planted : {"netstat.exe", "taskkill.exe", "planted_node.exe"})
    fs::copy_file(helper(), dir_ / planted);
  const fs::path previous = fs::current_path();
  fs::current_path(dir_);
  EXPECT_EQ(netstat_listeners(47147), std::vector<ProcessId>{});
  EXPECT_TRUE(taskkill_tree(999'999'995, false));
  auto bare = spawn({.program = "planted_node", .environment = current_environment()});
  // Put back before the assertions, which may return early. Windows also refuses to remove a
  // folder that is some process's current one, so TearDown depends on this.
  fs::current_path(previous);
  ASSERT_FALSE(bare);
  EXPECT_FALSE(fs::exists(log_)) << read_file(log_);

  // On PATH, a bare name is found, with ".exe" added.
  const auto old_path = process_environment()("PATH");
  const std::wstring path = dir_.wstring() + L";" + win32::to_wide(old_path.value_or(""));
  ::SetEnvironmentVariableW(L"PATH", path.c_str());
  auto found = spawn({.program = "planted_node", .environment = current_environment()});
  ::SetEnvironmentVariableW(L"PATH", old_path ? win32::to_wide(*old_path).c_str() : nullptr);
  // PATH is restored by this point, so a failure here does not carry over into later tests.
  ASSERT_TRUE(found) << found.error();
  found->close_stdin();
  // The log is complete only once the process has ended.
  found->wait();
  EXPECT_NE(read_file(log_).find("planted_node"), std::string::npos);
}

// Opens the file as antivirus does: reading, without letting anyone delete or rename it meanwhile.
FileDescriptor hold_without_delete_sharing(const fs::path& path) {
  // Replacing or renaming a file needs delete access, which Windows refuses while another handle
  // is open without FILE_SHARE_DELETE.
  return FileDescriptor(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

TEST_F(TempDir, AFileHeldForAMomentIsReplacedOnceItIsLetGo) {
  const fs::path target = dir_ / "active.json";
  ASSERT_TRUE(replace_file_atomically(target, "old\n"));
  FileDescriptor held = hold_without_delete_sharing(target);
  ASSERT_TRUE(held);
  // The system refuses the move while the file is held; that is what the patience is for.
  std::ofstream(dir_ / "next.json") << "next\n";
  // A patience of zero allows no waiting, so this shows that the held file really blocks the move
  // before the retrying is put to the test.
  ASSERT_FALSE(move_path(dir_ / "next.json", target, 0ms));
  fs::remove(dir_ / "next.json");
  // The file is let go about 400 ms after the thread starts, so the replacement has to keep trying
  // for longer than that.
  std::thread letting_go([&held] {
    std::this_thread::sleep_for(400ms);
    held.reset();
  });
  auto replaced = replace_file_atomically(target, "new\n");
  // The join comes before the assertion: returning early with the thread still joinable would end
  // the whole program, and the thread uses a local variable of this test.
  letting_go.join();
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(read_file(target), "new\n");
}

TEST_F(TempDir, AFileHeldForLongerFailsWithTheSystemsTextAndLeavesTheOldContent) {
  const fs::path target = dir_ / "active.json";
  const fs::path next = dir_ / "next.json";
  ASSERT_TRUE(replace_file_atomically(target, "old\n"));
  std::ofstream(next) << "new\n";
  FileDescriptor held = hold_without_delete_sharing(target);
  ASSERT_TRUE(held);
  // The file stays held for the whole 300 ms, so the patience runs out and the last refusal is
  // what the caller gets.
  auto moved = move_path(next, target, 300ms);
  ASSERT_FALSE(moved);
  EXPECT_NE(moved.error().find("(os error "), std::string::npos) << moved.error();
  held.reset();
  EXPECT_EQ(read_file(target), "old\n");
}

TEST_F(TempDir, ReplacingAFileLeavesTheNewContentAndNoTemporaryFile) {
  const fs::path target = dir_ / "active.json";
  ASSERT_TRUE(replace_file_atomically(target, "old\n"));
  auto replaced = replace_file_atomically(target, "new\n");
  ASSERT_TRUE(replaced) << replaced.error();
  EXPECT_EQ(read_file(target), "new\n");
  // One entry is the target itself; a temporary file left behind would make it two.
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
  // An answer with status 404 is still an answer: the result holds it, and errors are kept for
  // requests that got none.
  ASSERT_TRUE(missing) << missing.error().text;
  EXPECT_EQ(missing->status, 404);

  auto refused = http::get("http://127.0.0.1:9/manifest-windows-x64.json", {.request_timeout = 5s});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, http::ErrorKind::request);
  // The text is checked up to the colon, since the cause that follows depends on the system.
  EXPECT_TRUE(refused.error().text.starts_with(
      "error sending request for url (http://127.0.0.1:9/manifest-windows-x64.json): "))
      << refused.error().text;

  // libcurl can read file addresses too, so the client has to turn down other schemes itself.
  auto not_http = http::get("file:///C:/windows/win.ini", {});
  ASSERT_FALSE(not_http);
  EXPECT_NE(not_http.error().text.find("only http and https"), std::string::npos) << not_http.error().text;
}

TEST(UserDirs, AreTheRoamingAndLocalApplicationDataFolders) {
  const auto roaming = paths::user_data_home();
  const auto local = paths::user_state_home();
  // Both are dereferenced below, so the test must stop here if either is missing.
  ASSERT_TRUE(roaming && local);
  EXPECT_TRUE(fs::is_directory(*roaming)) << roaming->string();
  EXPECT_TRUE(fs::is_directory(*local)) << local->string();
  EXPECT_NE(*roaming, *local);
  EXPECT_EQ(roaming->filename(), "Roaming");
  // The webview's large, machine-bound folder stays out of the roaming profile.
  EXPECT_EQ(paths::webview_data_dir().value(), *local / "dev.quillory.desktop" / "webview");
}

}  // namespace
}  // namespace quillory::platform
