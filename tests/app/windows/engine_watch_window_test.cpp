// The engine watch in the Windows window, against the stand-in WebView2 runtime, with the real supervisor
// and node.exe on the engine port (the Windows tests run in a network of their own): an engine that ran a
// minute comes back and its page is loaded again where it was; one that ends within a minute sends the
// window back to the launcher page. A clock of the test's own stands in for the minute.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api_bridge/engine_command.h"
#include "api_bridge/engine_launch.h"
#include "api_bridge/engine_shutdown.h"
#include "app/application.h"
#include "app/main_window.h"
#include "app/shell_config.h"
#include "app/startup_stages.h"
#include "platform/environment.h"
#include "platform/http_client.h"
#include "platform/paths.h"
#include "webview2_standin/test_channel.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using standin::TestChannel;
using Json = nlohmann::json;

constexpr const char* kEnginePage = "http://127.0.0.1:47147/";
constexpr const char* kLauncherPage = "https://quillory.localhost/index.html";

class EngineWatchWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // HRESULT 0 is success, so these two messages ask for no failure. The channel belongs to the
    // process and not to the fixture, which is why each test sets it again.
    channel_.send({{"do", "fail_environment"}, {"hresult", 0}});
    channel_.send({{"do", "fail_controller"}, {"hresult", 0}});
    auto data = paths::app_data_dir();
    ASSERT_TRUE(data) << data.error();
    data_ = *data;
    // Each test starts from an empty data folder that holds just the one bundle
    // ensure_engine_bundle hands out below.
    fs::remove_all(data_);
    fs::create_directories(data_ / "bundles" / "v1.0.0");
    fs::copy_file(QUILLORY_ENGINE_FIXTURE, data_ / "bundles" / "v1.0.0" / "server.js");

    UserNotices notices;
    // No notice is expected in these tests, so one that comes fails the test with its text.
    notices.tell_user = [](const std::string&, const std::string& text) { ADD_FAILURE() << "told the user: " << text; };
    shell::ShellConfig config = make_shell_config(config_, notices);
    config.website_data.reset();
    shell::Builder builder;
    builder.commands(launcher_commands([this](const shell::AppHandle& app) { return host(app); }));
    auto built = builder.build(std::move(config));
    // Two layers are checked, the result and what it holds, because the move below dereferences
    // both.
    ASSERT_TRUE(built && *built);
    app_.emplace(std::move(**built));
    app_->start({});
  }

  // The order matters. The engine is stopped first so that runs can end, then messages are pumped
  // for up to 500 times 20 ms, about 10 seconds, until no run holds a host. The hosts point into
  // this fixture, so they must be gone before its members are.
  void TearDown() override {
    api_bridge::stop_server();
    for (int i = 0; i < 500 && !hosts_gone(); ++i) TestChannel::pump_for(20ms);
    EXPECT_TRUE(hosts_gone()) << "a run still holds the application";
    if (app_) app_->finish();
    std::error_code ec;
    fs::remove_all(data_, ec);
  }

  // True for an empty list too, so a test that made no host does not wait.
  bool hosts_gone() const {
    return std::all_of(hosts_.begin(), hosts_.end(), [](const auto& host) { return host.expired(); });
  }

  // The program's host, with this test's state and clock; the engine starts with the node.exe of the test.
  std::shared_ptr<startup::LauncherHost> host(const shell::AppHandle& app) {
    auto made = make_launcher_host(app, config_);
    made->state = &state_;
    // Real time goes on and skipped_ is added to it, so a test can make a run look minutes long
    // without waiting.
    made->clock = [this] { return std::chrono::steady_clock::now() + skipped_.load(); };
    // Takes the place of the download: it reports one checking step and names the bundle SetUp
    // laid down.
    made->stages.ensure_engine_bundle = [this](const std::string&,
                                               const bundle_manager::OtaReporter& reporter) -> Result<ActiveBundle> {
      reporter(bundle_manager::OtaChecking{});
      return ActiveBundle{"1.0.0", data_ / "bundles" / "v1.0.0"};
    };
    made->stages.start_server = [this](const ActiveBundle& bundle) {
      return api_bridge::start_server(config_.settings, bundle, supervisor_);
    };
    // Kept as a weak pointer, since a strong one here would itself hold the host and hosts_gone
    // would stay false.
    hosts_.push_back(made);
    return made;
  }

  // Moves the clock before asking the engine to exit, so that the end is seen at the later time.
  // The answer is dropped because only the exit matters.
  void after(std::chrono::seconds ran_for, int exit_code) {
    skipped_.store(skipped_.load() + ran_for);
    [[maybe_unused]] auto answer = http::get(fmt::format("http://127.0.0.1:47147/exit?code={}", exit_code), {});
  }

  // Looks only at records after `from`, so an earlier load of the same page does not count. Gives
  // nothing when 60 seconds pass without a match.
  std::optional<Json> loaded(const std::string& uri, std::size_t from) {
    return channel_.wait_for(
        "loaded", from, [&](const Json& record) { return record.value("uri", "") == uri; }, 60s);
  }

  TestChannel& channel_ = TestChannel::of_this_process();
  fs::path data_;
  AppConfig config_ = [] {
    AppConfig config = make_app_config();
    config.settings = BuildSettings{.dist_url = "http://127.0.0.1:9", .website = "quillory.test", .public_key_hex = ""};
    return config;
  }();
  api_bridge::SupervisorSettings supervisor_ = [] {
    api_bridge::SupervisorSettings settings;
    auto node = process_environment()("QUILLORY_TEST_NODE_EXE");
    // An initialiser cannot use ASSERT, so the failure is recorded and the path is built from an
    // empty string.
    if (!node) ADD_FAILURE() << "QUILLORY_TEST_NODE_EXE must be set (scripts/windows-test sets it)";
    // node.exe lies beside this stand-in for the launcher's executable.
    settings.launcher_executable = fs::path(node.value_or("")).parent_path() / "quillory.exe";
    settings.ready_deadline = 60s;
    return settings;
  }();
  startup::StartupState state_;
  // Atomic because the clock may be read on another thread than the one that moves it.
  std::atomic<std::chrono::steady_clock::duration> skipped_{};
  std::vector<std::weak_ptr<const startup::LauncherHost>> hosts_;
  // Declared last so that it is destroyed first, while the state, settings and clock offset its
  // hosts refer to still exist.
  std::optional<shell::Application> app_;
};

TEST_F(EngineWatchWindow, AnEngineThatRanAMinuteIsReloadedWhereItWasAndOneThatEndsWithinAMinuteShowsTheLauncherPage) {
  // The mark is taken before the action each time; taken after it, a quick load could be missed.
  std::size_t from = channel_.mark();
  start_first_run(app_->handle(), host(app_->handle()));
  ASSERT_TRUE(loaded(kEnginePage, from)) << state_.status.snapshot().detail.value_or("");
  // The user has gone somewhere in the engine's pages.
  from = channel_.mark();
  channel_.send({{"do", "navigate"}, {"uri", "http://127.0.0.1:47147/notes/7"}});
  ASSERT_TRUE(loaded("http://127.0.0.1:47147/notes/7", from));

  from = channel_.mark();
  after(2min, 7);
  // The navigation is awaited before the load, both from the same mark, so the page is shown to be
  // asked for again at the place the user had reached.
  ASSERT_TRUE(channel_.wait_for(
      "navigate", from, [](const Json& r) { return r.value("uri", "") == "http://127.0.0.1:47147/notes/7"; }, 60s))
      << state_.status.snapshot().detail.value_or("");
  const auto reloaded = loaded("http://127.0.0.1:47147/notes/7", from);
  ASSERT_TRUE(reloaded);
  EXPECT_NE(reloaded->value("text", "").find("/notes/7"), std::string::npos) << reloaded->dump();
  EXPECT_EQ(state_.status.snapshot().phase, startup::LauncherPhase::ready);

  from = channel_.mark();
  // The offset is now 150 seconds in all, but the second run began at about 120, so it counts as
  // some 30 seconds and falls within the minute.
  after(30s, 3);
  ASSERT_TRUE(loaded(kLauncherPage, from));
  const auto status = state_.status.snapshot();
  EXPECT_EQ(status.phase, startup::LauncherPhase::error);
  EXPECT_EQ(status.message, "Quillory stopped unexpectedly");
  EXPECT_TRUE(status.detail.value_or("").starts_with("Quillory server exited unexpectedly (exit code: 3).\n\n"))
      << status.detail.value_or("");
  // The engine's own last output follows the blank line in the detail, so the user sees more than
  // the exit code.
  EXPECT_NE(status.detail.value_or("").find("exiting with code 3 on request"), std::string::npos);
  EXPECT_TRUE(api_bridge::running_server().empty());
}

}  // namespace
}  // namespace quillory
