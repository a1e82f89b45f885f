// The program's own Windows behaviour that Wine can show without a window: the single-instance guard between
// real processes started moments apart, a running instance that a start may not reach, and the end of the
// session, which must stop the engine as a closed window does.

#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api_bridge/engine_command.h"
#include "api_bridge/engine_shutdown.h"
#include "app/application.h"
#include "app/instance_handover.h"
#include "base/win32.h"
#include "platform/environment.h"
#include "platform/instance_guard.h"
#include "platform/instance_names.h"
#include "platform/process.h"
#include "platform/process_self.h"
#include "shell/application.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ExitStatus;

fs::path helper() { return platform::executable_path().value_or("").parent_path() / "app_windows_test_helper.exe"; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int count_of(const std::string& text, const std::string& line) {
  int count = 0;
  for (auto at = text.find(line + "\n"); at != std::string::npos; at = text.find(line + "\n", at + 1)) ++count;
  return count;
}

// Waits for the child's end, running this thread's messages meanwhile (a window of the test's may have to
// answer the child). Past the limit the child is ended and nothing is returned.
std::optional<ExitStatus> exit_of(platform::ChildProcess& child, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto status = child.try_wait()) return status;
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    std::this_thread::sleep_for(10ms);
  }
  child.kill();
  child.wait();
  return std::nullopt;
}

class Guard : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    identifier_ =
        std::string("dev.quillory.desktop.test-") + std::to_string(::GetCurrentProcessId()) + "-" + test->name();
    dir_ = fs::temp_directory_path() / identifier_;
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  Result<platform::ChildProcess> start(const fs::path& record, std::chrono::milliseconds wait = kHolderListenWait) {
    // Wine now and then fails to create a process on a busy machine ("Internal error"): a start that
    // never happened shows nothing either way, so it is tried again.
    for (int attempt = 1;; ++attempt) {
      auto child =
          platform::spawn({.program = helper(),
                           .arguments = {"guarded", identifier_, record.string(), std::to_string(wait.count())},
                           .environment = platform::current_environment()});
      if (child || attempt == 3) return child;
      std::this_thread::sleep_for(100ms);
    }
  }

  std::string identifier_;
  fs::path dir_;
};

TEST_F(Guard, StartsAFewMillisecondsApartLeaveExactlyOneRunningInstance) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    const fs::path record = dir_ / ("record-" + std::to_string(round));
    auto one = start(record);
    ASSERT_TRUE(one) << one.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 4));
    auto other = start(record);
    ASSERT_TRUE(other) << other.error();
    // The instance ends once it has the other's hand-over; two instances would each wait for one.
    EXPECT_EQ(exit_of(*one), ExitStatus::exited(0));
    EXPECT_EQ(exit_of(*other), ExitStatus::exited(0));
    const std::string lines = read_file(record);
    EXPECT_EQ(count_of(lines, "start-up"), 1) << lines;
    EXPECT_EQ(count_of(lines, "hand-over"), 1) << lines;
  }
}

// What an elevated instance's mutex is to a start without elevation: there, but not to be opened.
class MutexOutOfReach {
 public:
  explicit MutexOutOfReach(const std::string& name) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // An empty access list: nobody may open it again; the handle we create it with is all there is.
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:", SDDL_REVISION_1, &descriptor, nullptr)) return;
    SECURITY_ATTRIBUTES attributes{
        .nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = descriptor, .bInheritHandle = FALSE};
    mutex_ = ::CreateMutexW(&attributes, TRUE, win32::to_wide(name).c_str());
    ::LocalFree(descriptor);
  }
  ~MutexOutOfReach() {
    if (mutex_ != nullptr) ::CloseHandle(mutex_);
  }
  bool made() const { return mutex_ != nullptr; }

 private:
  HANDLE mutex_ = nullptr;
};

TEST_F(Guard, AnInstanceWhoseLockMayNotBeOpenedTakesTheHandOverOrTheStartEndsWithAClearError) {
  const auto names = platform::instance_names(identifier_);
  MutexOutOfReach mutex(names.mutex);
  ASSERT_TRUE(mutex.made()) << win32::last_error_text();
  auto attempt = platform::InstanceLock::try_acquire(names);
  ASSERT_TRUE(attempt) << attempt.error();
  ASSERT_FALSE(attempt->lock);
  ASSERT_TRUE(attempt->holder_out_of_reach);

  // Nobody listens: the start fails, saying why, rather than running beside the instance it cannot see.
  const fs::path alone = dir_ / "alone";
  auto unheard = start(alone, 200ms);
  ASSERT_TRUE(unheard) << unheard.error();
  EXPECT_EQ(exit_of(*unheard), ExitStatus::exited(1));
  EXPECT_NE(read_file(alone).find("failed: another instance is running but out of reach"), std::string::npos)
      << read_file(alone);

  // Its hand-over window is reached all the same.
  std::vector<platform::HandoverMessage> received;
  auto listener = platform::HandoverListener::start(
      names, [&received](const platform::HandoverMessage& message) { received.push_back(message); });
  ASSERT_TRUE(listener) << listener.error();
  const fs::path heard = dir_ / "heard";
  auto handing_over = start(heard, 200ms);
  ASSERT_TRUE(handing_over) << handing_over.error();
  EXPECT_EQ(exit_of(*handing_over), ExitStatus::exited(0));
  EXPECT_EQ(read_file(heard), "");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].tag, kHandoverTag);
}

// An engine as the launcher starts it (the bootstrap ends it at the end of its input), whose exit
// handler leaves a file: proof that it ended through its input, not by being killed.
class SessionEnd : public Guard {};

TEST_F(SessionEnd, EndingTheSessionStopsTheEngineThroughItsInputBeforeWindowsMayEndTheProcess) {
  auto node = process_environment()("QUILLORY_TEST_NODE_EXE");
  ASSERT_TRUE(node) << "QUILLORY_TEST_NODE_EXE must name node.exe (scripts/windows-test sets it)";
  const fs::path bundle = dir_ / "bundle";
  fs::create_directories(bundle);
  std::ofstream(bundle / "server.js", std::ios::binary)
      << "const fs = require('node:fs'), path = require('node:path');\n"
         "process.on('exit', () => fs.writeFileSync(path.join(__dirname, 'exited'), 'through its input'));\n"
         "fs.writeFileSync(path.join(__dirname, 'started'), '');\n"
         "setInterval(() => {}, 1000);\n";
  auto engine = platform::spawn(api_bridge::engine_spawn_request(
      {.runtime = *node, .bundle_dir = bundle, .quillory_home = dir_, .version = "1.0.0", .port = 47193},
      platform::current_environment()));
  ASSERT_TRUE(engine) << engine.error();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!fs::exists(bundle / "started") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(fs::exists(bundle / "started"));
  api_bridge::running_server().store(std::move(*engine));

  auto built = shell::Builder().build(shell::ShellConfig{});
  ASSERT_TRUE(built && *built);
  shell::Application& app = **built;

  // As Windows does: every top-level window of the process is asked, then told.
  struct Answers {
    int windows = 0;
    bool all_agreed = true;
    bool stopped_when_told = false;
    std::atomic<bool> done{false};
  } answers;
  const auto end_session = [&answers, &bundle] {
    std::vector<HWND> windows;
    ::EnumWindows(
        [](HWND window, LPARAM list) -> BOOL {
          DWORD owner = 0;
          ::GetWindowThreadProcessId(window, &owner);
          if (owner == ::GetCurrentProcessId()) reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    answers.windows = static_cast<int>(windows.size());
    // With Windows' own patience, give or take.
    const auto send = [](HWND window, UINT message, WPARAM wparam) {
      DWORD_PTR answer = 0;
      ::SendMessageTimeoutW(window, message, wparam, 0, SMTO_NORMAL, 20'000, &answer);
      return answer;
    };
    for (HWND window : windows) {
      if (send(window, WM_QUERYENDSESSION, 0) == FALSE) answers.all_agreed = false;
    }
    for (HWND window : windows) send(window, WM_ENDSESSION, TRUE);
    // From here on Windows may end the process at any moment, the engine with it.
    answers.stopped_when_told = fs::exists(bundle / "exited");
    answers.done = true;
  };
  std::thread session;
  bool stopped_engine = false;
  const int status = app.run([&](const shell::AppHandle& handle, shell::RunEvent event) {
    if (event == shell::RunEvent::ready) session = std::thread(end_session);
    if (on_run_event(handle, event)) stopped_engine = true;
  });
  // The loop has ended; until Windows ends the process, the thread's other windows still answer.
  while (!answers.done) {
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    std::this_thread::sleep_for(10ms);
  }
  session.join();
  EXPECT_GE(answers.windows, 1) << "no top-level window of ours hears of the session's end";
  EXPECT_TRUE(answers.all_agreed);
  EXPECT_TRUE(answers.stopped_when_told) << "the engine was still running when the session ended";
  EXPECT_TRUE(stopped_engine);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(read_file(bundle / "exited"), "through its input");
}

}  // namespace
}  // namespace quillory
