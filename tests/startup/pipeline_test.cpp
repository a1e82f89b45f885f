#include "startup/pipeline.h"

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

struct Sent {
  std::uint64_t seq;
  std::string phase;
  std::string message;
  bool operator==(const Sent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Sent& sent) {
  return out << sent.seq << " " << sent.phase << " " << sent.message;
}

// A launcher whose stages are fakes, recording what the pages would receive.
class PipelineTest : public ::testing::Test {
 public:
  PipelineTest() {
    stages_.ensure_engine_bundle = [this](const std::string& version, const OtaReporter& report) -> Result<ActiveBundle> {
      record("ensure " + version);
      report(OtaChecking{});
      for (const auto& event : update_events_) report(event);
      if (ensure_error_) return fail(*ensure_error_);
      return ActiveBundle{"1.4.2", "/data/bundles/v1.4.2"};
    };
    stages_.start_server = [this](const ActiveBundle& bundle) -> Status {
      record("start " + bundle.version);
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
    stages_.show_failure = [this](const std::string& error) {
      const auto all = sent();
      record("failure shown after " + (all.empty() ? std::string("nothing") : all.back().phase) + ": " + error);
    };
  }

  LauncherHandle handle() {
    return std::make_shared<LauncherHost>(LauncherHost{
        .app_version = SemanticVersion{.major = 1},
        .manifest_url = "https://dist.example/manifest-linux-x64.json",
        .broadcast = [this](std::string_view event, const nlohmann::ordered_json& payload) -> Status {
          EXPECT_EQ(event, "launcher://status");
          std::lock_guard lock(mutex_);
          sent_.push_back({payload["seq"].get<std::uint64_t>(), payload["phase"].get<std::string>(),
                           payload["message"].get<std::string>()});
          last_payload_ = payload;
          return {};
        },
        .stages = stages_,
        .state = &state_,
    });
  }

  // Starts a run the way the shell does and waits until it has finished.
  void run_to_end() {
    start_pipeline(handle());
    wait_until_idle();
  }

  void wait_until_idle() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (state_.pipeline_running.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(state_.pipeline_running.load());
  }

  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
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
  std::optional<std::string> ensure_error_, start_error_, navigate_error_;
  std::shared_future<void>* start_gate_ = nullptr;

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
  EXPECT_THAT(logs_.records(), IsEmpty());
}

TEST_F(PipelineTest, NewBundleShowsDownloadAndInstallBeforeStarting) {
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

struct FailureCase {
  const char* name;
  std::optional<std::string> PipelineTest::*stage;
  std::string error;
  std::vector<std::string> phases;  // everything sent, ending in "error"
  bool pruned;
};

TEST_F(PipelineTest, EveryFailingStageEndsTheRunWithOneErrorStatusAndOneLogRecord) {
  const FailureCase cases[] = {
      {"bundle", &PipelineTest::ensure_error_, "Couldn't download the Quillory engine: manifest HTTP 404 Not Found",
       {"checking", "error"}, false},
      {"engine", &PipelineTest::start_error_, "Quillory server exited during startup (exit code: 1).\n\nboom",
       {"checking", "starting", "error"}, false},
      {"window", &PipelineTest::navigate_error_, "main window is not open",
       {"checking", "starting", "ready", "error"}, true},
  };
  std::uint64_t seq = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ensure_error_ = start_error_ = navigate_error_ = std::nullopt;
    this->*c.stage = c.error;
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
    EXPECT_EQ(records.back(), (testing::LogRecord{"quillory_desktop_lib::startup", spdlog::level::err,
                                                  "startup failed: " + c.error}));

    const auto all_calls = calls();
    const std::vector<std::string> run_calls(all_calls.begin() + static_cast<long>(before_calls), all_calls.end());
    EXPECT_EQ(std::count(run_calls.begin(), run_calls.end(), "prune /data/bundles/v1.4.2"), c.pruned ? 1 : 0);
    // Wherever the window is, it goes back to the launcher page, which then shows the error and Retry.
    EXPECT_EQ(run_calls.back(), "failure shown after error: " + c.error);
    EXPECT_EQ(std::count(run_calls.begin(), run_calls.end(), run_calls.back()), 1);
  }
}

TEST_F(PipelineTest, RetryAfterFailureStartsANewRunWhoseFirstStatusFollowsTheError) {
  start_error_ = "engine failed";
  run_to_end();
  const auto failure_seq = sent().back().seq;
  EXPECT_EQ(sent().back().phase, "error");

  start_error_.reset();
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
  start_gate_ = &gate;

  start_pipeline(handle());
  // Wait until the run is inside the engine start.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (calls().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(calls().size(), 2u);
  const auto sent_before = sent().size();

  start_pipeline(handle());
  EXPECT_EQ(launcher_retry(handle()), nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sent().size(), sent_before);
  EXPECT_EQ(calls().size(), 2u);

  release.set_value();
  wait_until_idle();
  const auto all_calls = calls();
  EXPECT_EQ(std::count(all_calls.begin(), all_calls.end(), "ensure 1.0.0"), 1);
  EXPECT_THAT(logs_.records(), IsEmpty());
}

TEST_F(PipelineTest, LauncherStatusCommandAnswersTheStoreAtAnyTime) {
  auto host = handle();
  EXPECT_EQ(launcher_status(*host).dump(),
            R"({"seq":0,"phase":"checking","message":"","progress":null,"detail":null})");
  run_to_end();
  EXPECT_EQ(launcher_status(*host).dump(),
            R"({"seq":3,"phase":"ready","message":"Opening Quillory…","progress":null,"detail":null})");
}

}  // namespace
}  // namespace quillory::startup
