// The start-up run's two halves on Windows (under Wine here), with nothing faked: a signed bundle fetched
// from a distribution server on the Linux side, verified, unpacked into the roaming application data and
// made active; then that bundle's engine started with the real node.exe, asked for /api/health, and
// stopped. The bundle (the healthy engine of the supervisor's tests) and its manifest are made by
// scripts/windows-test with quillory-bundle.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <windows.h>
#include <nlohmann/json.hpp>

#include "api_bridge/engine_launch.h"
#include "api_bridge/engine_shutdown.h"
#include "api_bridge/engine_watch.h"
#include "api_bridge/supervisor_settings.h"
#include "base/utf8.h"
#include "bundle_manager/bundle_store.h"
#include "bundle_manager/update_flow.h"
#include "platform/environment.h"
#include "platform/extended_length.h"
#include "platform/folder_tree.h"
#include "platform/http_client.h"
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
    // The previous test's engine ran in a bundle folder here; the system lets go of its handles on that
    // folder a moment after the process has ended.
    Status removed = platform::remove_tree(data_);
    for (int attempt = 0; attempt < 100 && !removed; ++attempt) {
      std::this_thread::sleep_for(100ms);
      removed = platform::remove_tree(data_);
    }
    ASSERT_TRUE(removed) << removed.error();
  }
  void TearDown() override {
    api_bridge::stop_server(api_bridge::running_server(), supervisor_);
    static_cast<void>(platform::remove_tree(data_));
  }

  Result<ActiveBundle> update() {
    const BuildSettings build{required("QUILLORY_TEST_UPDATE_URL"), "quillory.test",
                              required("QUILLORY_TEST_PUBLIC_KEY"), "", /*loopback_http=*/true};
    bundle_manager::UpdateLimits limits;
    limits.manifest_head_timeout = limits.manifest_body_timeout = 20s;
    return bundle_manager::ensure_engine_bundle(
        build, "1.0.0", [this](const bundle_manager::OtaEvent& event) { events_.push_back(event.index()); }, limits);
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

TEST_F(UpdateAndEngine, ABundleWithAFileDeeperThanMaxPathInstallsIsActiveAndIsPruned) {
  auto bundle = update();
  ASSERT_TRUE(bundle) << bundle.error();
  fs::path deep = bundle->path / "node_modules";
  for (int level = 1; level <= 8; ++level) deep /= "a-package-with-a-long-name-at-depth-" + std::to_string(level);
  deep /= "index.js";
  EXPECT_GT(deep.native().size() - data_.native().size(), 300u);
  EXPECT_NE(::GetFileAttributesW(platform::extended_length(deep).c_str()), INVALID_FILE_ATTRIBUTES);
  // What is stored keeps the plain path.
  auto active = bundle_manager::read_active();
  ASSERT_TRUE(active);
  EXPECT_EQ(active->path, bundle->path);
  EXPECT_EQ(read_file(data_ / "active.json").find("?"), std::string::npos) << read_file(data_ / "active.json");

  bundle_manager::prune_old_bundles(ActiveBundle{"0.0.1", data_ / "bundles" / "v0.0.1"});
  EXPECT_EQ(::GetFileAttributesW(platform::extended_length(bundle->path).c_str()), INVALID_FILE_ATTRIBUTES);
}

// Sets variables of this process for one test, under the spelling given, and puts the old ones back.
class SpelledVariables {
 public:
  explicit SpelledVariables(std::vector<std::pair<std::wstring, std::wstring>> spelled) {
    for (auto& [name, value] : spelled) {
      saved_.emplace_back(name, read(name));
      // Removing first makes the new spelling the one stored: setting an existing name keeps the old one.
      ::SetEnvironmentVariableW(name.c_str(), nullptr);
      ::SetEnvironmentVariableW(name.c_str(), value.c_str());
    }
  }
  ~SpelledVariables() {
    for (auto& [name, value] : saved_) {
      ::SetEnvironmentVariableW(name.c_str(), nullptr);
      if (value) ::SetEnvironmentVariableW(name.c_str(), value->c_str());
    }
  }
  static std::optional<std::wstring> read(const std::wstring& name) {
    const DWORD size = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    value.resize(::GetEnvironmentVariableW(name.c_str(), value.data(), size));
    return value;
  }

 private:
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

TEST_F(UpdateAndEngine, TheEngineGetsTheContractVariablesHoweverTheLauncherSpellsThem) {
  const std::wstring system_path = SpelledVariables::read(L"PATH").value_or(L"C:\\windows\\system32");
  SpelledVariables spelled({{L"Path", system_path}, {L"Port", L"8080"}, {L"NODE_env", L"development"}});

  const fs::path bundle_dir = data_ / "bundles" / "v9.9.8";
  fs::create_directories(bundle_dir);
  std::ofstream(bundle_dir / "server.js")
      << "const names = Object.keys(process.env).filter(k => ['PATH', 'PORT', 'NODE_ENV'].includes(k.toUpperCase()));\n"
         "console.log('names ' + JSON.stringify(names.sort()));\n"
         "console.log('first ' + process.env.PATH.split(';')[0]);\n"
         "console.log('values ' + process.env.PORT + ' ' + process.env.NODE_ENV);\n"
         "require('http').createServer((req, res) => res.end(JSON.stringify({data: {app: 'quillory',\n"
         "  bundleVersion: process.env.QUILLORY_BUNDLE_VERSION}}))).listen(Number(process.env.PORT), '127.0.0.1');\n";
  const BuildSettings build{"http://127.0.0.1:9", "quillory.test", "", ""};
  auto started = api_bridge::start_server(build, ActiveBundle{"9.9.8", bundle_dir}, supervisor_);
  ASSERT_TRUE(started) << started.error();

  const std::string log = read_file(data_ / "logs" / "server.log");
  // One variable each, the contract's values, and the runtime's folder first on the engine's path.
  EXPECT_NE(log.find(R"(names ["NODE_ENV","PATH","PORT"])"), std::string::npos) << log;
  EXPECT_NE(log.find(fmt::format("values {} production", kPort)), std::string::npos) << log;
  const auto first = log.find("first ");
  ASSERT_NE(first, std::string::npos) << log;
  const std::string folder = log.substr(first + 6, log.find_first_of("\r\n", first) - first - 6);
  EXPECT_EQ(fs::path(folder), fs::path(required("QUILLORY_TEST_NODE_EXE")).parent_path()) << log;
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

// The watch that follows readiness: the engine's process handle is signalled when it ends. Under Wine, as
// on Windows, with node.exe.
TEST_F(UpdateAndEngine, AnEngineThatEndsAfterReadinessIsNoticedAndOneTheLauncherStopsIsNot) {
  const fs::path bundle_dir = data_ / "bundles" / "v9.9.8";
  fs::create_directories(bundle_dir);
  std::ofstream(bundle_dir / "server.js") << R"JS(const http = require('http');
http.createServer((req, res) => {
  if (req.url === '/exit') {
    console.error('ending on request');
    res.end('bye', () => process.exit(7));
    return;
  }
  res.setHeader('content-type', 'application/json');
  res.end(JSON.stringify({ data: { app: 'quillory', bundleVersion: process.env.QUILLORY_BUNDLE_VERSION } }));
}).listen(Number(process.env.PORT), process.env.HOSTNAME);
)JS";
  const ActiveBundle bundle{"9.9.8", bundle_dir};
  // A watch that outlasts its engine fails the test, and the engine is stopped so that the test can end.
  const auto result_of = [this](std::future<std::optional<std::string>>& watch) {
    if (watch.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the watch did not end with the engine";
      api_bridge::stop_server(api_bridge::running_server(), supervisor_);
    }
    return watch.get();
  };
  const BuildSettings build{"http://127.0.0.1:9", "quillory.test", "", ""};

  ASSERT_TRUE(api_bridge::start_server(build, bundle, supervisor_));
  auto watched = std::async(std::launch::async, [] { return api_bridge::await_engine_exit(); });
  EXPECT_EQ(watched.wait_for(300ms), std::future_status::timeout) << "the watch ended while the engine ran";
  [[maybe_unused]] auto answer = http::get(fmt::format("http://127.0.0.1:{}/exit", kPort), {});
  const auto ending = result_of(watched);
  ASSERT_TRUE(ending);
  const fs::path log = data_ / "logs" / "server.log";
  EXPECT_EQ(*ending, "Quillory server exited unexpectedly (exit code: 7).\n\nending on request\n\n(full log: " +
                         display_path(log) + ")");
  EXPECT_TRUE(api_bridge::running_server().empty());

  // Stopped by the launcher: the watch ends without a word.
  ASSERT_TRUE(api_bridge::start_server(build, bundle, supervisor_));
  auto stopped = std::async(std::launch::async, [] { return api_bridge::await_engine_exit(); });
  EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout) << "the watch ended while the engine ran";
  api_bridge::stop_server(api_bridge::running_server(), supervisor_);
  EXPECT_EQ(result_of(stopped), std::nullopt);
}

}  // namespace
}  // namespace quillory
