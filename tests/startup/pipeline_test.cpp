/*
 * Runs the start-up pipeline on its own thread against fake stages and compares the statuses sent,
 * the order of stage calls and the log. A host made by handle() gets a copy of the stages, so
 * fakes are replaced before it is made, while the error fields are read when a stage is called and
 * may change later. The hosts share one state, so sequence numbers go on from run to run and a
 * second request meets the first run's flag. Tests wait for that flag to fall, and end a watched
 * engine through end_engine(), which also moves the fake clock.
 */
#include "startup/pipeline.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "startup/engine_recovery.h"
#include "startup/launcher_commands.h"
#include "support/log_capture.h"

namespace quillory::startup {
namespace {

using bundle_manager::OtaChecking;
using bundle_manager::OtaDownloading;
using bundle_manager::OtaEvent;
using bundle_manager::OtaInstalling;
using bundle_manager::OtaReporter;

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The part of a status payload the tests compare in order; detail and notice are checked on the
// last payload instead.
struct Sent {
  std::uint64_t seq;
  std::string phase;
  std::string message;
  bool operator==(const Sent&) const = default;
};

// Lets GoogleTest print a mismatch as readable text such as "2 starting ..." instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Sent& sent) {
  return out << sent.seq << " " << sent.phase << " " << sent.message;
}

// A launcher whose stages are fakes, recording what the pages would receive.
class PipelineTest : public ::testing::Test {
 public:
  // The fakes succeed unless an error field is set. Rollback, good-start and engine-watching
  // stages are not set here; tests that need them add them.
  PipelineTest() {
    stages_.ensure_engine_bundle = [this](const std::string& version,
                                          const OtaReporter& report) -> Result<ActiveBundle> {
      record("ensure " + version);
      // Checking is reported before any failure, so a run whose bundle stage fails still sends a
      // checking status ahead of its error.
      report(OtaChecking{});
      for (const auto& event : update_events_) report(event);
      if (ensure_error_) return fail(*ensure_error_);
      return ActiveBundle{"1.4.2", "/data/bundles/v1.4.2"};
    };
    stages_.start_server = [this](const ActiveBundle& bundle) -> Status {
      record("start " + bundle.version);
      // The call is recorded before the wait, so a test can tell that the run has entered this
      // stage while the gate still holds it.
      if (start_gate_) start_gate_->wait();
      if (start_error_) return fail(*start_error_);
      return {};
    };
    stages_.prune_old_bundles = [this](const ActiveBundle& bundle) { record("prune " + bundle.path.string()); };
    stages_.navigate_main_window = [this](const std::string& url) -> Status {
      record("navigate " + url);
      if (navigate_error_) return fail(*navigate_error_);
      return {};
    };
    // Notes which phase was sent last at this moment, which proves that the error status goes out
    // before the window is told to show it. sent() has released the mutex by the time record()
    // takes it; holding it across both would deadlock.
    stages_.show_failure = [this](const std::string& error) {
      const auto all = sent();
      record("failure shown after " + (all.empty() ? std::string("nothing") : all.back().phase) + ": " + error);
    };
  }

  // The watched engine: each end is handed over by the test; an empty one is the launcher stopping it.
  void watch_engine_ends() {
    stages_.await_engine_exit = [this]() -> std::optional<std::string> {
      std::unique_lock lock(mutex_);
      // Tells end_engine() that the watch has arrived; the count goes down again as soon as an end
      // is taken.
      ++watching_;
      ends_changed_.notify_all();
      // The predicate checks the queue, so an end pushed before the wait begins is not lost.
      ends_changed_.wait(lock, [&] { return !ends_.empty(); });
      --watching_;
      auto end = std::move(ends_.front());
      ends_.pop_front();
      return end;
    };
    stages_.reload_main_window = [this](const std::string& url) -> Status {
      record("reload " + url);
      if (reload_error_) return fail(*reload_error_);
      return {};
    };
  }

  // Ends the watched engine after it has run this long, and waits until the watch is done with that end:
  // waiting for the next one (true), or over (false).
  bool end_engine(std::optional<std::string> how, std::chrono::seconds ran_for) {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(ends_changed_.wait_for(lock, std::chrono::seconds(30), [&] { return watching_ == 1; }))
        << "nobody watches the engine";
    // Load and store stand in for an addition, as an atomic of a duration has no fetch_add.
    now_.store(now_.load() + ran_for);
    ends_.push_back(std::move(how));
    ends_changed_.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Both conditions are needed. Just after the push the old wait still counts as watching, and
    // during a restart the queue is already empty while nobody watches. Together they mean that
    // the end was taken and the next wait has begun.
    while (!(watching_ == 1 && ends_.empty()) && !run_thread_.expired() &&
           std::chrono::steady_clock::now() < deadline) {
      // The wait is kept short because the end of the run's thread does not signal this condition
      // variable and has to be polled.
      ends_changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return watching_ == 1 && ends_.empty();
  }

  void TearDown() override {
    // A watch still waiting is told that the engine was stopped, as the launcher's exit would, and the
    // run's thread is let go before the fakes it calls are.
    {
      std::lock_guard lock(mutex_);
      // Does no harm when nobody is waiting: the entry just stays in the queue.
      ends_.push_back(std::nullopt);
    }
    ends_changed_.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The weak pointer expires when the run lets go of its host. If no run was noted there, the
    // loop is over at once.
    while (!run_thread_.expired() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Makes a new host on the same state, as a separate request to the same launcher would have. The
  // version is 1.0.0, which is where "ensure 1.0.0" in the call lists comes from.
  LauncherHandle handle() {
    return std::make_shared<LauncherHost>(LauncherHost{
        .app_version = SemanticVersion{.major = 1},
        .manifest_url = "https://dist.example/manifest-linux-x64.json",
        .broadcast = [this](std::string_view event, const nlohmann::ordered_json& payload) -> Status {
          EXPECT_EQ(event, "launcher://status");
          // The broadcast comes from the run's thread while the test may be reading. last_payload_
          // is written under this lock but read by the tests without it, so they read it once the
          // run or the watch is done.
          std::lock_guard lock(mutex_);
          sent_.push_back({payload["seq"].get<std::uint64_t>(), payload["phase"].get<std::string>(),
                           payload["message"].get<std::string>()});
          last_payload_ = payload;
          return {};
        },
        .stages = stages_,
        .state = &state_,
        .notice_pause = std::chrono::milliseconds(0),
        .clock = [this] { return std::chrono::steady_clock::time_point(now_.load()); },
    });
  }

  // Starts a run the way the shell does and waits until it has finished.
  void run_to_end() {
    auto host = handle();
    // Noted before the host is moved away, and held weakly: a shared pointer here would keep the
    // host alive and TearDown would wait out its deadline.
    run_thread_ = host;
    start_pipeline(std::move(host));
    wait_until_idle();
  }

  // Idle means that the start-up run is over, not its thread, which may go on watching the engine.
  // The poll is meaningful only if the flag is already up when start_pipeline() returns; otherwise
  // it would end before the run began.
  void wait_until_idle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (state_.pipeline_running.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A failed assertion here leaves this function, not the test that called it.
    ASSERT_FALSE(state_.pipeline_running.load());
  }

  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Hands out a copy made under the lock, so a test can walk through it while the run's thread
  // goes on appending. calls() does the same.
  std::vector<Sent> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  testing::LogCapture logs_;
  StartupState state_;
  StartupStages stages_;
  std::vector<OtaEvent> update_events_;
  // Empty means that the stage succeeds; a value is the error it returns, until the test clears
  // it.
  std::optional<std::string> ensure_error_, start_error_, navigate_error_, reload_error_;
  // Points to a future owned by the test, which must outlive the run that waits on it. Null means
  // no waiting.
  std::shared_future<void>* start_gate_ = nullptr;

  // Starts at zero and moves only in end_engine(), so running times are exact and no test waits
  // out a real minute.
  std::atomic<std::chrono::steady_clock::duration> now_{};
  std::condition_variable ends_changed_;
  std::deque<std::optional<std::string>> ends_;
  int watching_ = 0;
  std::weak_ptr<const LauncherHost> run_thread_;  // expires when the last run's thread is over

  // Guards the recorded calls and statuses as well as the queue and the count of the engine watch.
  std::mutex mutex_;
  std::vector<Sent> sent_;
  std::vector<std::string> calls_;
  nlohmann::ordered_json last_payload_;
};

TEST_F(PipelineTest, InstalledBundleCurrentSendsCheckingStartingReadyAndOpensTheEngine) {
  run_to_end();
  EXPECT_THAT(sent(), ElementsAre(Sent{1, "checking", "Checking for updates\u2026"},
                                  Sent{2, "starting", "Starting Quillory 1.4.2\u2026"},
                                  Sent{3, "ready", "Opening Quillory\u2026"}));
  // The earlier bundle goes once the engine is on its way to the window, not before.
  EXPECT_THAT(calls(), ElementsAre("ensure 1.0.0", "start 1.4.2", "navigate http://127.0.0.1:47147/",
                                   "prune /data/bundles/v1.4.2"));
  // A run without trouble leaves no log record.
  EXPECT_THAT(logs_.records(), IsEmpty());
}

TEST_F(PipelineTest, NewBundleShowsDownloadAndInstallBeforeStarting) {
  // These follow the checking event that the fake reports by itself, so five update events become
  // statuses 1 to 5, and starting and ready take 6 and 7.
  update_events_ = {OtaDownloading{0, 2'097'152}, OtaDownloading{1'048'576, 2'097'152},
                    OtaDownloading{2'097'152, 2'097'152}, OtaInstalling{}};
  run_to_end();
  EXPECT_THAT(sent(), ElementsAre(Sent{1, "checking", "Checking for updates\u2026"},
                                  Sent{2, "downloading", "Downloading Quillory engine\u2026 0 / 2 MB"},
                                  Sent{3, "downloading", "Downloading Quillory engine\u2026 1 / 2 MB"},
                                  Sent{4, "downloading", "Downloading Quillory engine\u2026 2 / 2 MB"},
                                  Sent{5, "installing", "Verifying and installing\u2026"},
                                  Sent{6, "starting", "Starting Quillory 1.4.2\u2026"},
                                  Sent{7, "ready", "Opening Quillory\u2026"}));
}

// One failing stage and what its run must show. The member pointer lets the loop set the error
// field of the stage under test without a branch for each.
struct FailureCase {
  const char* name;
  std::optional<std::string> PipelineTest::*stage;
  std::string error;
  std::vector<std::string> phases;  // everything sent, ending in "error"
  // True for the window case: the engine is up by then, so the older bundles go even though the
  // window could not be opened.
  bool pruned;
};

TEST_F(PipelineTest, EveryFailingStageEndsTheRunWithOneErrorStatusAndOneLogRecord) {
  const FailureCase cases[] = {
      {"bundle",
       &PipelineTest::ensure_error_,
       "Couldn't download the Quillory engine: manifest HTTP 404 Not Found",
       {"checking", "error"},
       false},
      {"engine",
       &PipelineTest::start_error_,
       "Quillory server exited during startup (exit code: 1).\n\nboom",
       {"checking", "starting", "error"},
       false},
      {"window",
       &PipelineTest::navigate_error_,
       "main window is not open",
       {"checking", "starting", "ready", "error"},
       true},
  };
  // Kept outside the loop because the runs share one state: the first case uses 1 and 2, the
  // second 3 to 5, the third 6 to 9.
  std::uint64_t seq = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The error of the round before must go first; a bundle error left in place would end the run
    // before a later stage was reached.
    ensure_error_ = start_error_ = navigate_error_ = std::nullopt;
    this->*c.stage = c.error;
    // Calls, statuses and log records pile up over the rounds, so each round looks only at what
    // comes after these marks.
    const std::size_t before_calls = calls().size();
    const std::size_t before_sent = sent().size();
    const std::size_t before_logs = logs_.records().size();
    run_to_end();

    const auto all = sent();
    std::vector<std::string> phases;
    for (std::size_t i = before_sent; i < all.size(); ++i) {
      phases.push_back(all[i].phase);
      EXPECT_EQ(all[i].seq, ++seq);  // numbers keep counting across runs
    }
    EXPECT_EQ(phases, c.phases);
    EXPECT_EQ(all.back().message, "Quillory couldn't start");
    EXPECT_EQ(last_payload_["detail"], c.error);
    EXPECT_EQ(state_.status.snapshot().detail, c.error);

    const auto records = logs_.records();
    ASSERT_EQ(records.size(), before_logs + 1);
    EXPECT_EQ(records.back(),
              (testing::LogRecord{"quillory_desktop_lib::startup", spdlog::level::err, "startup failed: " + c.error}));

    const auto all_calls = calls();
    const std::vector<std::string> run_calls(all_calls.begin() + static_cast<long>(before_calls), all_calls.end());
    EXPECT_EQ(std::count(run_calls.begin(), run_calls.end(), "prune /data/bundles/v1.4.2"), c.pruned ? 1 : 0);
    // Wherever the window is, it goes back to the launcher page, which then shows the error and Retry.
    EXPECT_EQ(run_calls.back(), "failure shown after error: " + c.error);
    // The last call is the showing of the failure, and counting it makes sure that it happened
    // once in this run.
    EXPECT_EQ(std::count(run_calls.begin(), run_calls.end(), run_calls.back()), 1);
  }
}

TEST_F(PipelineTest, ANewBundleThatDoesNotStartGivesWayToTheOneThatRanBeforeWithANotice) {
  // Captured by reference, so that the entry added further down changes the fake already in place.
  std::map<std::string, std::string> start_errors = {
      {"1.4.2", "Quillory server exited during startup (exit code: 1)."}};
  stages_.start_server = [&](const ActiveBundle& bundle) -> Status {
    record("start " + bundle.version);
    if (start_errors.contains(bundle.version)) return fail(start_errors[bundle.version]);
    return {};
  };
  // Answers 1.4.1 whichever bundle failed. In the second run a launcher that rolled back again
  // after 1.4.1 failed would therefore never finish, so that run also shows that it goes back just
  // once.
  stages_.roll_back_failed_start = [this](const ActiveBundle& failed) -> std::optional<ActiveBundle> {
    record("roll back " + failed.version);
    return ActiveBundle{"1.4.1", "/data/bundles/v1.4.1"};
  };
  stages_.record_good_start = [this](const ActiveBundle& bundle) { record("good " + bundle.version); };

  run_to_end();
  // The good start is recorded for 1.4.1 and not for the bundle that failed, and before the window
  // is opened. Pruning is also given the bundle that runs.
  EXPECT_THAT(calls(), ElementsAre("ensure 1.0.0", "start 1.4.2", "roll back 1.4.2", "start 1.4.1", "good 1.4.1",
                                   "navigate http://127.0.0.1:47147/", "prune /data/bundles/v1.4.1"));
  EXPECT_THAT(sent(), ElementsAre(Sent{1, "checking", "Checking for updates\u2026"},
                                  Sent{2, "starting", "Starting Quillory 1.4.2\u2026"},
                                  Sent{3, "starting", "Starting Quillory 1.4.1\u2026"},
                                  Sent{4, "ready", "Opening Quillory\u2026"}));
  const std::string notice = "The update to Quillory 1.4.2 failed to start, so Quillory 1.4.1 runs.";
  EXPECT_EQ(last_payload_["notice"], notice);
  // The notice is in the store as well as in the broadcast, so a page that asks later can still
  // learn of it.
  EXPECT_EQ(state_.status.snapshot().notice, notice);
  ASSERT_EQ(logs_.matching("failed to start").size(), 1u);
  EXPECT_EQ(logs_.matching("failed to start")[0].message,
            "Quillory 1.4.2 failed to start, starting 1.4.1 again: " + start_errors["1.4.2"]);

  // When the bundle that ran before fails as well, its error ends the run as any failed start does, and
  // the notice goes.
  start_errors["1.4.1"] = "Quillory server did not respond within 30s.";
  run_to_end();
  EXPECT_EQ(last_payload_["phase"], "error");
  EXPECT_EQ(last_payload_["detail"], start_errors["1.4.1"]);
  EXPECT_FALSE(last_payload_.contains("notice"));
  EXPECT_EQ(calls().back(), "failure shown after error: " + start_errors["1.4.1"]);
}

TEST_F(PipelineTest, RetryAfterFailureStartsANewRunWhoseFirstStatusFollowsTheError) {
  start_error_ = "engine failed";
  run_to_end();
  // The failed run sent checking, starting and error, so this is 3 and the retry's first status
  // must be 4.
  const auto failure_seq = sent().back().seq;
  EXPECT_EQ(sent().back().phase, "error");

  start_error_.reset();
  // Retry answers null at once and the run goes on in its own thread, hence the wait that follows.
  EXPECT_EQ(launcher_retry(handle()), nullptr);
  wait_until_idle();
  const auto all = sent();
  const auto first_of_retry = std::find_if(all.begin(), all.end(), [&](const Sent& s) { return s.seq > failure_seq; });
  ASSERT_NE(first_of_retry, all.end());
  EXPECT_EQ(*first_of_retry, (Sent{failure_seq + 1, "checking", "Checking for updates\u2026"}));
  EXPECT_EQ(all.back().phase, "ready");
}

TEST_F(PipelineTest, RequestDuringARunStartsNothingSendsNothingAndLogsNothing) {
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  // The gate is a local, so the run must be over before this test returns.
  start_gate_ = &gate;

  // Not run_to_end(), which would wait for a run that cannot finish while the gate is closed.
  start_pipeline(handle());
  // Wait until the run is inside the engine start.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The two calls are "ensure 1.0.0" and "start 1.4.2"; the second is recorded just before the
  // fake waits at the gate.
  while (calls().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(calls().size(), 2u);
  const auto sent_before = sent().size();

  // Both requests come with hosts of their own, so it is the shared state that turns them away.
  start_pipeline(handle());
  EXPECT_EQ(launcher_retry(handle()), nullptr);
  // Gives a run started by mistake time to show itself in the statuses or calls.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sent().size(), sent_before);
  EXPECT_EQ(calls().size(), 2u);

  // Has to come before the wait, as the run stays inside the engine start until then.
  release.set_value();
  wait_until_idle();
  const auto all_calls = calls();
  EXPECT_EQ(std::count(all_calls.begin(), all_calls.end(), "ensure 1.0.0"), 1);
  EXPECT_THAT(logs_.records(), IsEmpty());
}

TEST(EngineRecovery, OnlyAnEngineThatRanAMinuteIsStartedAgain) {
  using namespace std::chrono_literals;
  // The limit itself counts as long enough: 59,999 ms is reported, 60 s is started again.
  const std::pair<std::chrono::steady_clock::duration, AfterEngineExit> cases[] = {
      {0s, AfterEngineExit::report},
      {59'999ms, AfterEngineExit::report},
      {60s, AfterEngineExit::restart},
      {3h, AfterEngineExit::restart},
  };
  for (const auto& [ran_for, after] : cases) EXPECT_EQ(after_engine_exit(ran_for), after) << ran_for.count();
}

TEST_F(PipelineTest, AnEngineThatRanAMinuteIsStartedAgainAndItsPageReloadedThenAQuickEndIsShownWithRetry) {
  using namespace std::chrono_literals;
  watch_engine_ends();
  run_to_end();
  // Marks where the start-up run ended, so the restart's calls can be compared alone.
  const std::size_t run_calls = calls().size();

  // 61 s is past the limit, so the engine is restarted; true means that the watch is already
  // waiting on the new one.
  ASSERT_TRUE(end_engine("Quillory server exited unexpectedly (exit code: 7).\n\nfirst", 61s));
  const std::vector<std::string> all_calls = calls();
  // The same bundle, with no update check, then the window where it was.
  EXPECT_THAT(std::vector(all_calls.begin() + static_cast<long>(run_calls), all_calls.end()),
              ElementsAre("start 1.4.2", "reload http://127.0.0.1:47147/"));
  EXPECT_THAT(
      sent(),
      ElementsAre(Sent{1, "checking", "Checking for updates\u2026"},
                  Sent{2, "starting", "Starting Quillory 1.4.2\u2026"}, Sent{3, "ready", "Opening Quillory\u2026"},
                  Sent{4, "starting", "Starting Quillory 1.4.2\u2026"}, Sent{5, "ready", "Opening Quillory\u2026"}));
  EXPECT_THAT(logs_.records(), ElementsAre(testing::LogRecord{"quillory_desktop_lib::startup", spdlog::level::info,
                                                              "starting the Quillory server again; it had run for 61s"},
                                           testing::LogRecord{"quillory_desktop_lib::startup", spdlog::level::info,
                                                              "the Quillory server runs again; its page is reloaded"}));
  // The restart has released the flag although the watch goes on, so a Retry would be accepted
  // now.
  EXPECT_FALSE(state_.pipeline_running.load());

  // The restarted engine's minute counts from its own readiness.
  const std::string second = "Quillory server exited unexpectedly (signal: 11 (SIGSEGV)).\n\nsecond";
  // The clock now stands at 61 + 59 = 120 s. Counted from the first start that would earn another
  // restart; counted from the restart it is 59 s, too short, so the watch ends with an error.
  EXPECT_FALSE(end_engine(second, 59s));
  EXPECT_EQ(sent().size(), 6u);
  EXPECT_EQ(sent().back(), (Sent{6, "error", "Quillory stopped unexpectedly"}));
  EXPECT_EQ(last_payload_["detail"], second);
  EXPECT_EQ(calls().back(), "failure shown after error: " + second);
  EXPECT_EQ(logs_.records().back(), (testing::LogRecord{"quillory_desktop_lib::startup", spdlog::level::err,
                                                        "Quillory stopped unexpectedly: not starting it again, it ran "
                                                        "for only 59s"}));
  EXPECT_FALSE(state_.pipeline_running.load());

  // Retry is a start-up run as always, and watches its engine again.
  auto retried = handle();
  // Set by hand because this run does not go through run_to_end(). Without it TearDown would not
  // wait for the watch that the retry leaves behind.
  run_thread_ = retried;
  EXPECT_EQ(launcher_retry(retried), nullptr);
  wait_until_idle();
  EXPECT_EQ(sent().back().phase, "ready");
  const std::vector<std::string> after_retry = calls();
  // One from the first run and one from the retry; the restart in between adds none.
  EXPECT_EQ(std::count(after_retry.begin(), after_retry.end(), "ensure 1.0.0"), 2);
}

TEST_F(PipelineTest, AnEndDuringTheRestartIsShownWithTheRestartsError) {
  using namespace std::chrono_literals;
  const std::pair<std::optional<std::string> PipelineTest::*, std::string> cases[] = {
      {&PipelineTest::start_error_, "Quillory server exited during startup (exit code: 1).\n\nagain"},
      {&PipelineTest::reload_error_, "main window is not open"},
  };
  for (const auto& [stage, error] : cases) {
    SCOPED_TRACE(error);
    // Cleared before the new start-up run, which would otherwise fail on the start error of the
    // round before.
    start_error_ = reload_error_ = std::nullopt;
    watch_engine_ends();
    run_to_end();
    // Set once the engine is up, so that it hits the restart and not the start-up. The running
    // host sees it because the fakes read the field when called.
    this->*stage = error;
    // Two minutes is long enough for a restart to be tried; false says that its failure ended the
    // watch. The detail shown is then the restart's error, not the text of the engine's first end.
    EXPECT_FALSE(end_engine("Quillory server exited unexpectedly (exit code: 7).\n\nfirst", 2min));
    EXPECT_EQ(sent().back().phase, "error");
    EXPECT_EQ(sent().back().message, "Quillory stopped unexpectedly");
    EXPECT_EQ(last_payload_["detail"], error);
    EXPECT_EQ(calls().back(), "failure shown after error: " + error);
    EXPECT_EQ(logs_.records().back(),
              (testing::LogRecord{"quillory_desktop_lib::startup", spdlog::level::err, "restart failed: " + error}));
    EXPECT_FALSE(state_.pipeline_running.load());
  }
}

TEST_F(PipelineTest, TheWatchEndsQuietlyWhenTheLauncherStopsTheEngineOrARunIsUnderWay) {
  using namespace std::chrono_literals;
  watch_engine_ends();
  run_to_end();
  const auto calls_before = calls().size();
  const auto sent_before = sent().size();
  // An empty end means that the launcher itself stopped the engine, so even after two minutes
  // there is no restart and no error.
  EXPECT_FALSE(end_engine(std::nullopt, 2min));

  run_to_end();
  // A Retry's run, say, that will stop this engine and start its own.
  state_.pipeline_running.store(true);
  // This end would normally bring a restart after two minutes, but the raised flag says that
  // another run is in charge of the engine.
  EXPECT_FALSE(end_engine("Quillory server exited unexpectedly (exit code: 7).", 2min));
  // The watch must leave a flag it did not raise: lowering it would let a further run start beside
  // the one under way.
  EXPECT_TRUE(state_.pipeline_running.load());
  state_.pipeline_running.store(false);

  const auto all_calls = calls();
  // The one start belongs to the second run's start-up; neither of the two ends added another.
  EXPECT_EQ(std::count(all_calls.begin() + static_cast<long>(calls_before), all_calls.end(), "start 1.4.2"), 1);
  EXPECT_EQ(sent().size(), sent_before + 3);  // the second run's own
  EXPECT_THAT(logs_.records(), IsEmpty());
}

TEST_F(PipelineTest, LauncherStatusCommandAnswersTheStoreAtAnyTime) {
  // This host is made before the run, which uses a host of its own. It still answers with the
  // run's last status, because the store belongs to the shared state.
  auto host = handle();
  EXPECT_EQ(launcher_status(*host).dump(),
            R"({"seq":0,"phase":"checking","message":"","progress":null,"detail":null})");
  run_to_end();
  EXPECT_EQ(launcher_status(*host).dump(),
            R"({"seq":3,"phase":"ready","message":"Opening Quillory…","progress":null,"detail":null})");
}

}  // namespace
}  // namespace quillory::startup
