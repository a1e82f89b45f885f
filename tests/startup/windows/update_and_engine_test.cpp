// The start-up run's two halves on Windows (under Wine here), with nothing faked: a signed bundle fetched
// from a distribution server on the Linux side, verified, unpacked into the roaming application data and
// made active; then that bundle's engine started with the real node.exe, asked for /api/health, and
// stopped. The bundle (the healthy engine of the supervisor's tests) and its manifest are made by
// scripts/windows-test with quillory-bundle.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_bridge/engine_launch.h"
#include "api_bridge/engine_shutdown.h"
#include "api_bridge/supervisor_settings.h"
#include "base/utf8.h"
#include "bundle_manager/bundle_store.h"
#include "bundle_manager/update_flow.h"
#include "platform/environment.h"
#include "platform/paths.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint16_t kPort = 47192;

std::string required(const char* name) {
  auto value = process_environment()(name);
  if (!value) ADD_FAILURE() << name << " must be set (scripts/windows-test sets it)";
  return value.value_or("");
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The known folders of the fresh Wine prefix are this run's own, so the data folder is emptied around
// each test instead of being pointed elsewhere.
class UpdateAndEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    auto data = paths::app_data_dir();
    ASSERT_TRUE(data) << data.error();
    data_ = *data;
    fs::remove_all(data_);
  }
  void TearDown() override {
    api_bridge::stop_server(api_bridge::running_server(), supervisor_);
    std::error_code ec;
    fs::remove_all(data_, ec);
  }

  Result<ActiveBundle> update() {
    const BuildSettings build{required("QUILLORY_TEST_UPDATE_URL"), "quillory.test",
                              required("QUILLORY_TEST_PUBLIC_KEY"), ""};
    bundle_manager::UpdateLimits limits;
    limits.manifest_head_timeout = limits.manifest_body_timeout = 20s;
    return bundle_manager::ensure_engine_bundle(
        build, "1.0.0", [this](const bundle_manager::OtaEvent& event) { events_.push_back(event.index()); },
        limits);
  }

  fs::path data_;
  std::vector<std::size_t> events_;
  api_bridge::SupervisorSettings supervisor_ = [] {
    api_bridge::SupervisorSettings settings;
    settings.port = kPort;
    // node.exe lies beside this stand-in for the launcher's executable.
    settings.launcher_executable = fs::path(required("QUILLORY_TEST_NODE_EXE")).parent_path() / "quillory.exe";
    settings.ready_deadline = 60s;
    return settings;
  }();
};

TEST_F(UpdateAndEngine, ASignedBundleIsInstalledAndItsEngineStartsAnswersAndStops) {
  auto bundle = update();
  ASSERT_TRUE(bundle) << bundle.error();
  const std::string version = required("QUILLORY_TEST_BUNDLE_VERSION");
  EXPECT_EQ(bundle->version, version);
  EXPECT_EQ(bundle->path, data_ / "bundles" / ("v" + version));
  EXPECT_TRUE(fs::is_regular_file(bundle->path / "server.js"));
  // Checking, Downloading (at least once), Installing.
  ASSERT_GE(events_.size(), 3u);
  EXPECT_EQ(events_.front(), 0u);
  EXPECT_EQ(events_.back(), 2u);

  // active.json names the bundle, its path in UTF-8, and nothing is left of the staging area.
  const auto pointer = nlohmann::json::parse(read_file(data_ / "active.json"));
  EXPECT_EQ(pointer.at("version"), version);
  EXPECT_EQ(path_from_utf8(pointer.at("path").get<std::string>()), bundle->path);
  EXPECT_FALSE(fs::exists(data_ / "bundles" / "staging"));
  auto active = bundle_manager::read_active();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->path, bundle->path);

  // The same version again needs no download.
  events_.clear();
  auto again = update();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(events_.size(), 1u);

  const BuildSettings build{"http://127.0.0.1:9", "quillory.test", "", ""};
  auto started = api_bridge::start_server(build, *bundle, supervisor_);
  ASSERT_TRUE(started) << started.error();
  EXPECT_FALSE(api_bridge::running_server().empty());
  // Standard output and standard error share the one log.
  const std::string log = read_file(data_ / "logs" / "server.log");
  EXPECT_NE(log.find("healthy engine booting"), std::string::npos) << log;
  EXPECT_NE(log.find("a warning on stderr"), std::string::npos) << log;

  // Closing its standard input ends it with code 0, well within the grace time.
  auto process = api_bridge::running_server().take();
  ASSERT_TRUE(process);
  const auto stopped = api_bridge::stop_engine(std::move(*process), supervisor_);
  ASSERT_TRUE(stopped.status);
  EXPECT_FALSE(stopped.forced);
  EXPECT_EQ(*stopped.status, platform::ExitStatus::exited(0));
}

TEST_F(UpdateAndEngine, AnEngineThatExitsDuringStartupIsReportedWithItsLog) {
  const fs::path bundle_dir = data_ / "bundles" / "v9.9.9";
  fs::create_directories(bundle_dir);
  std::ofstream(bundle_dir / "server.js") << "console.error('cannot start: missing config');\nprocess.exit(3);\n";
  const BuildSettings build{"http://127.0.0.1:9", "quillory.test", "", ""};
  auto started = api_bridge::start_server(build, ActiveBundle{"9.9.9", bundle_dir}, supervisor_);
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().starts_with("Quillory server exited during startup (exit code: 3).")) << started.error();
  EXPECT_NE(started.error().find("cannot start: missing config"), std::string::npos) << started.error();
  EXPECT_TRUE(api_bridge::running_server().empty());
}

}  // namespace
}  // namespace quillory
