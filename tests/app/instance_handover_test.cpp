/*
 * Checks that one running instance takes over the command lines of later starts, using real lock
 * files and Unix sockets in a temporary home. A start ends as the running instance, as one that
 * handed over, or with an error. Hand-overs are served on the default main context, so a start
 * that needs an answer runs on another thread while the test's thread iterates that context.
 * finish() frees the lock and removes the socket, which the next start or round relies on.
 */
#include "app/instance_handover.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "platform/instance_guard.h"
#include "platform/process_self.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::HandoverDelivery;
using platform::HandoverMessage;

// Runs the default main context (where hand-overs are served) until the future is ready. Past the limit the
// test ends with an exception, which gtest reports as its failure.
template <class T>
T serve_until(std::future<T>& future, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Polls with a zero wait: blocking in get() would stop this thread from iterating the context,
  // and a start waiting for the answer to its hand-over would wait in vain.
  while (future.wait_for(0s) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("timed out serving hand-overs");
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return future.get();
}

// Serves for a fixed span, either to give a wrong hand-over time to show up or to let a start on
// another thread reach its wait.
void serve_briefly(std::chrono::milliseconds span = 300ms) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
}

TEST(HandoverPayload, IsTheDirectoryAndArgumentsJoinedByBarsWithANul) {
  const std::string payload = handover_payload("/home/ada", {"/usr/bin/quillory", "--flag", "a|b"});
  // The 39 bytes are 9 for the folder, 17 for the program, 6 for the flag, 3 for "a|b", 3 joining
  // bars and the closing NUL. The explicit length keeps that NUL, which a plain C string would
  // drop.
  EXPECT_EQ(payload, std::string("/home/ada|/usr/bin/quillory|--flag|a|b\0", 39));

  // A "|" inside a piece splits it; the receiver reads only up to the first NUL.
  EXPECT_EQ(parse_handover_payload(payload),
            (Handover{.cwd = "/home/ada", .args = {"/usr/bin/quillory", "--flag", "a", "b"}}));
  EXPECT_EQ(parse_handover_payload(std::string("dir|x\0ignored", 13)), (Handover{.cwd = "dir", .args = {"x"}}));
  EXPECT_EQ(parse_handover_payload(std::string("\0", 1)), (Handover{.cwd = "", .args = {}}));

  // Bytes that are not UTF-8 become U+FFFD on both sides.
  EXPECT_EQ(handover_payload("/h\xff", {}), std::string("/h\xEF\xBF\xBD\0", 6));
  // There is no NUL here: the end of the input ends the payload too. The lone byte 0xFE becomes
  // the three bytes of U+FFFD.
  EXPECT_EQ(parse_handover_payload("a\xfe|b").cwd, "a\xEF\xBF\xBD");
}

class SingleInstanceGuard : public ::testing::Test {
 protected:
  // A stand-in for one start of the program: the guard plug-in alone, counting hand-overs.
  struct Start {
    // Holds an error until start() fills it, so an unbuilt Start counts neither as first instance
    // nor as ended. After a build, an application means this start runs; an empty optional means
    // it handed over and is to end.
    Result<std::optional<shell::Application>> built = fail("not built");
    // Shared with the plug-in's callback, which keeps its own copies of the pointers, so returning
    // the Start by value leaves both looking at the same counter.
    std::shared_ptr<std::atomic<int>> handovers = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<Handover> last = std::make_shared<Handover>();
  };

  // Builds on the calling thread. The empty fake environment keeps the activation token of the
  // desktop running the tests out of the results.
  static Start start(std::chrono::milliseconds send_limit = kHandoverSendLimit,
                     EnvLookup environment = testing::fake_env({}),
                     std::chrono::milliseconds listen_wait = kHolderListenWait) {
    Start s;
    shell::Builder builder;
    builder.plugin(instance_handover_plugin(
        {.identifier = "dev.quillory.desktop",
         .on_handover =
             [count = s.handovers, last = s.last](const shell::AppHandle&, const Handover& handover) {
               *last = handover;
               // Counted after the message is stored, so whoever sees the new count finds the
               // matching message in last.
               ++*count;
             },
         .send_limit = send_limit,
         .listen_wait = listen_wait,
         .environment = std::move(environment)}));
    s.built = builder.build(shell::ShellConfig{});
    return s;
  }

  // A later start runs on another thread, so that this one can serve the hand-over meanwhile.
  static Start start_second(EnvLookup environment = testing::fake_env({})) {
    // The task may refer to the parameter: the future of std::async waits for its task when
    // destroyed, even if serve_until throws.
    auto later = std::async(std::launch::async, [&environment] { return start(kHandoverSendLimit, environment); });
    return serve_until(later);
  }

  // The Result must hold no error and its optional must hold an application. ended() is not the
  // plain opposite, since a failed build is neither.
  static bool is_first_instance(const Start& s) { return s.built && s.built->has_value(); }
  static bool ended(const Start& s) { return s.built && !s.built->has_value(); }

  // Whether some start holds the lock now.
  bool lock_is_held() const {
    // Tries to take the lock: success without a lock means somebody else has it. A free lock is
    // taken by this probe and let go when attempt leaves scope, and an error counts as not held.
    auto attempt = platform::InstanceLock::try_acquire(paths().lock_file);
    return attempt && !attempt->lock;
  }

  InstanceGuardPaths paths() const { return instance_guard_paths(home_.runtime_dir(), "dev.quillory.desktop"); }

  testing::TempHome home_;
};

TEST_F(SingleInstanceGuard, ASecondStartHandsOverAndEndsWhileTheFirstGetsItsCommandLine) {
  Start first = start();
  ASSERT_TRUE(first.built) << first.built.error();
  ASSERT_TRUE(is_first_instance(first));
  EXPECT_TRUE(fs::exists(paths().lock_file));
  EXPECT_TRUE(fs::exists(paths().socket));

  Start second = start_second();
  ASSERT_TRUE(second.built) << second.built.error();
  EXPECT_TRUE(ended(second));
  EXPECT_EQ(*first.handovers, 1);
  EXPECT_EQ(first.last->cwd, fs::current_path().string());
  ASSERT_FALSE(first.last->args.empty());
  EXPECT_EQ(fs::path(first.last->args.front()).filename(), fs::path(platform::command_line().front()).filename());

  // The exit handling removes the socket and frees the lock: the next start is a first instance again.
  (*first.built)->finish();
  EXPECT_FALSE(fs::exists(paths().socket));
  // Can run on this thread: with the lock free there is nobody to hand over to, so nothing has to
  // be served meanwhile.
  Start third = start();
  EXPECT_TRUE(is_first_instance(third));
  (*third.built)->finish();
}

TEST(ActivationToken, WaylandsTokenFirstThenTheX11StartupId) {
  const auto env = testing::fake_env;
  EXPECT_EQ(activation_token(env({{"XDG_ACTIVATION_TOKEN", "w"}, {"DESKTOP_STARTUP_ID", "x"}})), "w");
  // An empty variable counts as unset, so the second one is used, and it is passed on whole.
  EXPECT_EQ(activation_token(env({{"XDG_ACTIVATION_TOKEN", ""}, {"DESKTOP_STARTUP_ID", "x_TIME42"}})), "x_TIME42");
  EXPECT_EQ(activation_token(env({})), "");
}

TEST_F(SingleInstanceGuard, TheSecondStartsActivationTokenReachesTheFirstWithItsHandOver) {
  Start first = start();
  ASSERT_TRUE(is_first_instance(first));

  EXPECT_TRUE(ended(start_second(testing::fake_env({{"XDG_ACTIVATION_TOKEN", "token-from-the-compositor"}}))));
  EXPECT_EQ(*first.handovers, 1);
  EXPECT_EQ(first.last->activation_token, "token-from-the-compositor");
  EXPECT_EQ(first.last->cwd, fs::current_path().string());  // the hand-over itself is unchanged

  // A start without a token hands over without one; nothing is left over from the earlier start.
  EXPECT_TRUE(ended(start_second()));
  EXPECT_EQ(*first.handovers, 2);
  EXPECT_EQ(first.last->activation_token, "");
  (*first.built)->finish();
}

TEST_F(SingleInstanceGuard, MessagesWithAnotherTagAreAnsweredButIgnored) {
  Start first = start();
  ASSERT_TRUE(is_first_instance(first));
  auto sent = std::async(std::launch::async, [&] {
    // The payload is well formed, so only the tag can be the reason it is ignored.
    return platform::send_handover(paths().socket, {.tag = 1543, .payload = std::string("x|y\0", 4)}, 10s);
  });
  auto delivery = serve_until(sent);
  ASSERT_TRUE(delivery) << delivery.error();
  // The sender is told "delivered" all the same: the answer confirms receipt, not that the handler
  // ran.
  EXPECT_EQ(*delivery, HandoverDelivery::delivered);
  serve_briefly();
  EXPECT_EQ(*first.handovers, 0);
  (*first.built)->finish();
}

TEST_F(SingleInstanceGuard, AStaleSocketFromACrashedInstanceIsReplaced) {
  {
    // What a crashed instance leaves: a socket file nobody listens on, and an unlocked lock file.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, paths().socket.c_str());
    // bind() creates the socket file and close() leaves it there, so later connections to it are
    // refused.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    testing::write_file(paths().lock_file, "");
  }
  Start first = start();
  ASSERT_TRUE(is_first_instance(first));
  Start second = start_second();
  EXPECT_TRUE(ended(second));
  EXPECT_EQ(*first.handovers, 1);
  (*first.built)->finish();
}

TEST_F(SingleInstanceGuard, AStartThatFindsTheLockHeldWithNobodyListeningWaitsForTheHolder) {
  // The holder has only just taken the lock, or is on its way out: what it does next decides.
  struct Case {
    std::string what;
    bool holder_listens;  // else it lets the lock go
  };
  for (const Case& c : {Case{"the holder starts listening: the start hands over to it", true},
                        Case{"the holder goes: the start takes the lock and is the running instance", false}}) {
    SCOPED_TRACE(c.what);
    auto held = platform::InstanceLock::try_acquire(paths().lock_file);
    ASSERT_TRUE(held && held->lock);
    // Runs with the normal listen wait, which has to outlast the serving below; with a shorter one
    // the start would give up and run on its own before the holder acts.
    auto later = std::async(std::launch::async, [] { return start(); });
    serve_briefly();

    std::vector<HandoverMessage> received;
    std::unique_ptr<platform::HandoverListener> listener;
    if (c.holder_listens) {
      auto started = platform::HandoverListener::start(
          paths().socket, [&received](const HandoverMessage& message) { received.push_back(message); });
      ASSERT_TRUE(started) << started.error();
      listener = std::move(*started);
    } else {
      // Frees the lock without a socket ever being made, so the waiting start has to try the lock
      // again.
      held->lock.reset();
    }
    Start second = serve_until(later);
    ASSERT_TRUE(second.built) << second.built.error();
    if (c.holder_listens) {
      EXPECT_TRUE(ended(second));
      ASSERT_EQ(received.size(), 1u);
      EXPECT_EQ(received[0].tag, kHandoverTag);
    } else {
      ASSERT_TRUE(is_first_instance(second));
      EXPECT_TRUE(lock_is_held());
      EXPECT_TRUE(fs::exists(paths().socket));
      (*second.built)->finish();
    }
  }
}

TEST_F(SingleInstanceGuard, ALockHolderThatNeverListensLetsTheNewStartRunOnItsOwnAndSaysSo) {
  auto held = platform::InstanceLock::try_acquire(paths().lock_file);
  ASSERT_TRUE(held && held->lock);
  testing::LogCapture log;
  // Can block this thread, since nobody is going to answer: the start gives up after listen_wait,
  // here 100 ms, which the warning repeats.
  Start second = start(kHandoverSendLimit, testing::fake_env({}), 100ms);
  ASSERT_TRUE(second.built) << second.built.error();
  EXPECT_TRUE(is_first_instance(second));
  const auto warnings = log.matching("took no hand-over within 100 ms; running as an instance of its own");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, spdlog::level::warn);
  (*second.built)->finish();
}

TEST_F(SingleInstanceGuard, StartsAFewMillisecondsApartLeaveExactlyOneRunningInstance) {
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    // Both set off together, the other up to a few milliseconds later.
    std::atomic<bool> go{false};
    // Both threads spin on go, so that the time a thread takes to start does not blur the intended
    // offset.
    auto one = std::async(std::launch::async, [&go] {
      while (!go) {
      }
      return start();
    });
    auto other = std::async(std::launch::async, [&go, round] {
      while (!go) {
      }
      // The offset cycles with the round through 0, 500, 1000 and 1500 microseconds; round 6, for
      // example, waits 1000.
      if (round % 4 != 0) std::this_thread::sleep_for(std::chrono::microseconds(round % 4 * 500));
      return start();
    });
    std::this_thread::sleep_for(1ms);
    go = true;
    // The order of waiting does not matter: either call iterates the same context and so serves
    // whichever start won.
    Start a = serve_until(one);
    Start b = serve_until(other);
    ASSERT_TRUE(a.built && b.built);
    // An ASSERT, as the lines below pick the winner and would otherwise use an application that is
    // not there.
    ASSERT_NE(is_first_instance(a), is_first_instance(b)) << "both or neither ran as the instance";
    Start& first = is_first_instance(a) ? a : b;
    EXPECT_TRUE(ended(is_first_instance(a) ? b : a));
    EXPECT_EQ(*first.handovers, 1);
    (*first.built)->finish();
  }
}

TEST_F(SingleInstanceGuard, AnInstanceOnItsWayOutTakesNoHandOverAndTheNextStartGetsTheLock) {
  Start first = start();
  ASSERT_TRUE(is_first_instance(first));
  const shell::AppHandle app = (*first.built)->handle();
  app.request_exit();
  serve_briefly(50ms);
  // Stopping the engine may take a while yet; meanwhile nobody listens, but the lock stays.
  EXPECT_FALSE(fs::exists(paths().socket));
  EXPECT_TRUE(lock_is_held());

  // Finds the lock held and no socket, so it waits; finish() below then frees the lock for it.
  auto later = std::async(std::launch::async, [] { return start(); });
  serve_briefly();
  (*first.built)->finish();
  Start next = serve_until(later);
  ASSERT_TRUE(next.built) << next.built.error();
  ASSERT_TRUE(is_first_instance(next));
  EXPECT_EQ(*first.handovers, 0);
  EXPECT_TRUE(lock_is_held());
  (*next.built)->finish();
}

TEST_F(SingleInstanceGuard, AHandOverThatGetsNoAnswerInTimeWarnsAndStillEnds) {
  auto held = platform::InstanceLock::try_acquire(paths().lock_file);
  ASSERT_TRUE(held && held->lock);
  // A listener that takes connections into its queue but never reads or answers.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, paths().socket.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The kernel completes connections into the backlog without accept(), so the start connects and
  // then waits for an answer that does not come.
  ASSERT_EQ(::listen(fd, 4), 0);

  testing::LogCapture log;
  const auto began = std::chrono::steady_clock::now();
  Start second = start(200ms);
  // Far above the 200 ms limit to allow for a slow machine, yet it catches a start that waits much
  // longer than told.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
  // Ends although the hand-over failed, because something listens on the socket. With a holder
  // that never listens, the start runs on its own instead.
  EXPECT_TRUE(ended(second));
  const auto warnings = log.matching("could not hand over to the running instance within 200 ms");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, spdlog::level::warn);
  EXPECT_NE(warnings[0].message.find("os error"), std::string::npos) << warnings[0].message;
  ::close(fd);
}

TEST_F(SingleInstanceGuard, AGuardThatCannotBeSetUpWarnsOnceAndTheProgramRunsWithoutIt) {
  struct Case {
    std::string what;
    std::function<void(const fs::path& run)> arrange;  // given a working runtime folder of its own
    std::string reason;                                // part of the warning
  };
  const std::vector<Case> cases = {
      {"no usable runtime folder",
       [&](const fs::path& run) {
         // A regular file serves as the temporary folder while XDG_RUNTIME_DIR is unset, and no
         // folder can be created beneath a file.
         testing::write_file(run / "not-a-folder", "");
         home_.set_env("XDG_RUNTIME_DIR", std::nullopt);
         home_.set_env("TMPDIR", (run / "not-a-folder").string());
       },
       "create runtime dir"},
      {"a lock file that cannot be opened",
       [](const fs::path& run) { fs::create_directories(instance_guard_paths(run, "dev.quillory.desktop").lock_file); },
       "open lock file"},
      {"a socket path too long for a socket address",
       [&](const fs::path& run) {
         // The 120 characters of this name alone exceed the 108 bytes Linux has for sun_path.
         const fs::path deep = run / std::string(120, 'd');
         fs::create_directories(deep);
         home_.set_env("XDG_RUNTIME_DIR", deep.string());
       },
       "socket path too long"},
      {"a socket that cannot be bound",
       [](const fs::path& run) {
         // A file beneath the socket's path makes that path a folder with contents, which can be
         // neither unlinked nor bound.
         testing::write_file(instance_guard_paths(run, "dev.quillory.desktop").socket / "in-the-way", "");
       },
       "socket"},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path run = home_.root() / ("run-" + std::to_string(++index));
    fs::create_directories(run);
    fs::permissions(run, fs::perms::owner_all);
    // Both variables are set anew for each case, since arrange() may have changed them in the one
    // before.
    home_.set_env("XDG_RUNTIME_DIR", run.string());
    home_.set_env("TMPDIR", std::nullopt);
    c.arrange(run);

    testing::LogCapture log;
    Start started = start();
    ASSERT_TRUE(started.built) << started.built.error();
    EXPECT_TRUE(is_first_instance(started));
    const auto warnings = log.matching("running without the single-instance guard: ");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, spdlog::level::warn);
    EXPECT_NE(warnings[0].message.find(c.reason), std::string::npos) << warnings[0].message;
    (*started.built)->finish();
  }
}

TEST_F(SingleInstanceGuard, PeersOfAnotherUserAreNotServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to become another user";
  Start first = start();
  ASSERT_TRUE(is_first_instance(first));
  // Open the way for the other user, so that only the peer check stands between it and the guard.
  fs::permissions(home_.root(), fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(home_.runtime_dir(), fs::perms::all);
  fs::permissions(paths().socket, fs::perms::all);

  // Encoded before fork(), as building a string may allocate and the child must not.
  const std::string frame = platform::encode_handover_frame({.tag = kHandoverTag, .payload = std::string("/|x\0", 4)});
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, paths().socket.c_str());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Raw system calls only: the child of a threaded process.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(11);
    // MSG_NOSIGNAL turns a connection closed by the guard into an error; SIGPIPE would end the
    // child without an exit code.
    [[maybe_unused]] auto written = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    char answer = 0;
    ::_exit(::read(fd, &answer, 1) == 1 ? 12 : 0);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (::waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) serve_briefly(10ms);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10/11: setup failed, 12: the other user got an answer";
  serve_briefly();
  EXPECT_EQ(*first.handovers, 0);
  (*first.built)->finish();
}

}  // namespace
}  // namespace quillory
