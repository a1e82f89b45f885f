// A burst of retries from the page while a run is busy: the run's flag lets exactly one run exist, and
// the requests that lose are dropped without a trace.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "startup/launcher_commands.h"
#include "startup/pipeline.h"

namespace quillory::startup {
namespace {

using namespace std::chrono_literals;
using bundle_manager::OtaChecking;
using bundle_manager::OtaReporter;

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(RetryBurst, AThousandRetriesWhileARunIsBusyStartNoSecondRun) {
  StartupState state;
  std::atomic<int> runs{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::vector<std::string> phases;

  auto host = std::make_shared<LauncherHost>();
  host->state = &state;
  host->broadcast = [&](std::string_view, const nlohmann::ordered_json& payload) -> Status {
    std::lock_guard lock(mutex);
    phases.push_back(payload["phase"].get<std::string>());
    return {};
  };
  host->stages.ensure_engine_bundle = [&](const std::string&, const OtaReporter& report) -> Result<ActiveBundle> {
    ++runs;
    report(OtaChecking{});
    released.wait();
    return ActiveBundle{"1.0.0", "/data/bundles/v1.0.0"};
  };
  host->stages.start_server = [](const ActiveBundle&) -> Status { return {}; };
  host->stages.prune_old_bundles = [](const ActiveBundle&) {};
  host->stages.navigate_main_window = [](const std::string&) -> Status { return {}; };
  const LauncherHandle handle = host;

  start_pipeline(handle);
  ASSERT_TRUE(eventually([&] { return runs == 1; }));

  // The page's retries, from several threads at once for good measure.
  std::vector<std::thread> pages;
  for (int t = 0; t < 4; ++t) {
    pages.emplace_back([&] {
      for (int i = 0; i < 250; ++i) EXPECT_EQ(launcher_retry(handle), nullptr);
    });
  }
  for (auto& page : pages) page.join();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(state.pipeline_running);

  release.set_value();
  ASSERT_TRUE(eventually([&] { return !state.pipeline_running && handle.use_count() == 2; }));
  EXPECT_EQ(runs, 1);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(phases, (std::vector<std::string>{"checking", "starting", "ready"}));
  }
  EXPECT_EQ(state.status.snapshot().seq, 3u);

  // Once the run is over, the next retry starts one.
  launcher_retry(handle);
  ASSERT_TRUE(eventually([&] { return !state.pipeline_running && runs == 2 && handle.use_count() == 2; }));
}

}  // namespace
}  // namespace quillory::startup
