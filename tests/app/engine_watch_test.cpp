// An engine that ends while its page is shown, with the real supervisor, window and launcher page on the
// engine port: started again by itself after a minute's work and its page reloaded where it was; shown
// with Retry when it ends again within a minute. A clock of the test's own stands in for the minute. The
// fixture engine shows its pages only with the cookie of its start's token, so every page of it shown here
// was loaded with that engine's own token.

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

#include <fmt/format.h>

#include "api_bridge/engine_command.h"
#include "api_bridge/engine_launch.h"
#include "api_bridge/engine_shutdown.h"
#include "api_bridge/port_clearing.h"
#include "app/application.h"
#include "app/main_window.h"
#include "app/startup_stages.h"
#include "base/utf8.h"
#include "bundle_manager/bundle_store.h"
#include "gui_harness.h"
#include "platform/http_client.h"
#include "support/engine_port.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_home.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kLauncherPage = "quillory://localhost/index.html";

// What the launcher page shows of a failure.
constexpr const char* kLauncherState = R"(
  const [message, error, detail, retry] = ['message', 'error', 'detail', 'retry'].map((id) => document.getElementById(id));
  return { message: message.textContent, errorShown: getComputedStyle(error).display !== 'none',
           detail: detail.textContent, retryDisabled: retry.disabled };)";

class EngineWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto busy = testing::engine_port_in_use()) GTEST_SKIP() << *busy;
    const fs::path bundle = home_.app_data() / "bundles" / "v1.0.0";
    testing::write_file(bundle / "server.js", testing::read_file(QUILLORY_ENGINE_FIXTURE));
    ASSERT_TRUE(bundle_manager::write_active("1.0.0", bundle));
  }

  void TearDown() override {
    api_bridge::stop_server();
    // The runs' threads let go of the application before it goes.
    EXPECT_TRUE(testing::pump_until(
        [&] { return std::all_of(hosts_.begin(), hosts_.end(), [](const auto& host) { return host.expired(); }); }));
  }

  // A host as the program makes it, with this test's start-up state and clock.
  std::shared_ptr<startup::LauncherHost> host(const shell::AppHandle& app) {
    auto made = make_launcher_host(app, config_);
    made->state = &state_;
    made->clock = [this] { return std::chrono::steady_clock::now() + skipped_.load(); };
    hosts_.push_back(made);
    return made;
  }

  WebKitWebView* view() { return app_.handle().window(kMainWindowLabel)->webview(); }

  // "engine {pid} {path}" for a page of the fixture engine; empty while there is none.
  std::string engine_page() {
    auto shown = testing::run_in_page(view(), "return document.title + ' ' + location.pathname;", 5s);
    return shown && shown->is_string() ? shown->get<std::string>() : "";
  }

  bool shows(const std::string& page) {
    return testing::pump_until([&] { return engine_page() == page; });
  }

  // The token an engine was started with, from its environment.
  static std::string token_of(pid_t engine) {
    std::istringstream environment(testing::read_file(fmt::format("/proc/{}/environ", engine)));
    const std::string name = std::string(api_bridge::kTokenVariable) + "=";
    for (std::string entry; std::getline(environment, entry, '\0');) {
      if (entry.starts_with(name)) return entry.substr(name.size());
    }
    return {};
  }

  // The one engine on the port; 0 when there is none or more than one.
  static pid_t the_engine() {
    const auto pids = api_bridge::pids_on_port(api_bridge::ENGINE_PORT);
    return pids.size() == 1 ? pids.front() : 0;
  }

  void after(std::chrono::seconds ran_for, int exit_code) {
    skipped_.store(skipped_.load() + ran_for);
    [[maybe_unused]] auto answer =
        http::get(fmt::format("{}/exit?code={}", api_bridge::engine_address(), exit_code), {});
  }

  std::string ending(pid_t engine, int exit_code) const {
    return fmt::format(
        "Quillory server exited unexpectedly (exit code: {1}).\n\nengine {0} booting\nengine {0} exiting with code {1} "
        "on request\n\n(full log: {2})",
        engine, exit_code, display_path(api_bridge::server_log_path(home_.app_data())));
  }

  testing::TempHome home_;
  AppConfig config_ = [] {
    AppConfig config = make_app_config();
    // Nothing to update from: every run starts the installed bundle.
    config.settings =
        BuildSettings{.dist_url = "http://127.0.0.1:1",
                      .website = "quillory.test",
                      .public_key_hex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"};
    return config;
  }();
  startup::StartupState state_;
  std::atomic<std::chrono::steady_clock::duration> skipped_{};
  std::vector<std::weak_ptr<const startup::LauncherHost>> hosts_;
  shell::Application app_ =
      testing::start_test_application(launcher_commands([this](const shell::AppHandle& app) { return host(app); }));
};

TEST_F(EngineWatch, AnEngineThatRanAMinuteComesBackWhereItWasAndOneThatEndsWithinAMinuteIsShownWithRetry) {
  testing::LogCapture log;
  start_first_run(app_.handle(), host(app_.handle()));
  ASSERT_TRUE(testing::wait_until_loaded(view(), "http://127.0.0.1:47147/"));
  const pid_t first = the_engine();
  ASSERT_GT(first, 0);
  // The user has gone somewhere in the engine's pages.
  ASSERT_TRUE(app_.handle().window(kMainWindowLabel)->navigate("http://127.0.0.1:47147/notes/7"));
  ASSERT_TRUE(shows(fmt::format("engine {} /notes/7", first)));
  // Anyone else, without the cookie, is refused.
  const auto unasked = http::get(api_bridge::engine_address() + "/notes/7", {});
  ASSERT_TRUE(unasked);
  EXPECT_EQ(unasked->status, 403);
  const std::string first_token = token_of(first);
  EXPECT_EQ(first_token.size(), 64u);

  after(2min, 7);
  pid_t second = 0;
  ASSERT_TRUE(testing::pump_until([&] {
    second = the_engine();
    return second != 0 && second != first && engine_page() == fmt::format("engine {} /notes/7", second);
  })) << engine_page();
  EXPECT_TRUE(testing::process_ended(first));
  // The page came back with the new engine's token, which is not the first one's.
  const std::string second_token = token_of(second);
  EXPECT_EQ(second_token.size(), 64u);
  EXPECT_NE(second_token, first_token);
  const auto exited = log.matching("Quillory server exited unexpectedly");
  ASSERT_EQ(exited.size(), 1u);
  EXPECT_EQ(exited[0], (testing::LogRecord{"quillory_desktop_lib::api_bridge", spdlog::level::err, ending(first, 7)}));
  const auto restarting = log.matching("starting the Quillory server again; it had run for ");
  ASSERT_EQ(restarting.size(), 1u);
  EXPECT_EQ(restarting[0].level, spdlog::level::info);
  EXPECT_EQ(log.matching("the Quillory server runs again; its page is reloaded").size(), 1u);

  // The second engine's minute counts from its own start.
  after(30s, 3);
  ASSERT_TRUE(testing::wait_until_loaded(view(), kLauncherPage));
  ASSERT_TRUE(testing::pump_until([&] {
    auto state = testing::run_in_page(view(), kLauncherState, 5s);
    return state && (*state)["errorShown"] == true;
  }));
  const auto state = testing::page_value(view(), kLauncherState);
  EXPECT_EQ(state["message"], "Quillory stopped unexpectedly");
  EXPECT_EQ(state["detail"], ending(second, 3));
  EXPECT_EQ(state["retryDisabled"], false);
  EXPECT_TRUE(testing::eventually([] { return api_bridge::pids_on_port(api_bridge::ENGINE_PORT).empty(); }));
  const auto exits = log.matching("exited unexpectedly");
  EXPECT_EQ(std::count(exits.begin(), exits.end(),
                       testing::LogRecord{"quillory_desktop_lib::api_bridge", spdlog::level::err, ending(second, 3)}),
            1);
  EXPECT_EQ(log.matching("Quillory stopped unexpectedly: not starting it again").size(), 1u);
  EXPECT_EQ(log.matching("starting the Quillory server again").size(), 1u);

  // Retry runs a start-up as always: one engine again, its page in the window.
  ASSERT_TRUE(testing::run_in_page(view(), "document.getElementById('retry').click(); return true;"));
  ASSERT_TRUE(testing::wait_until_loaded(view(), "http://127.0.0.1:47147/"));
  const pid_t third = the_engine();
  EXPECT_NE(third, 0);
  EXPECT_NE(third, second);
  EXPECT_TRUE(shows(fmt::format("engine {} /", third)));
  // A secret: no record of the log names a token.
  const std::string third_token = token_of(third);
  for (const auto& record : log.records()) {
    for (const std::string& token : {first_token, second_token, third_token}) {
      EXPECT_EQ(record.message.find(token), std::string::npos) << record.message;
    }
  }
}

}  // namespace
}  // namespace quillory
