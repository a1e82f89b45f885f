// The launcher page, loaded from the embedded assets and driven through the real bridge.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/main_window.h"
#include "app/startup_stages.h"
#include "fake_settings_portal.h"
#include "gui_harness.h"
#include "startup/launcher_status.h"

namespace quillory {
namespace {

using namespace std::chrono_literals;

using startup::LauncherPhase;
using testing::run_in_page;

// A start-up run whose update step waits until the test lets it go, then fails.
struct FakeStartup {
  startup::StartupState state;
  // Atomic, since a run counts itself on its own thread while the test reads it.
  std::atomic<int> runs{0};
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;

  void hold() {
    std::lock_guard lock(mutex);
    held = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      held = false;
    }
    changed.notify_all();
  }
};

// Makes a host whose update step is the fake one. The step reports that it is checking and then
// fails, so a run ends with an error status and needs no real engine.
LauncherHostFactory fake_hosts(std::shared_ptr<FakeStartup> fake) {
  return [fake](const shell::AppHandle& app) {
    auto host = std::make_shared<startup::LauncherHost>();
    host->app_version = SemanticVersion{.major = 1};
    host->manifest_url = "http://127.0.0.1:1/manifest-linux-x64.json";
    host->broadcast = broadcast_to_pages(app);
    // A plain pointer: the stage below holds the shared pointer, so the state lives at least as
    // long as the host's stages.
    host->state = &fake->state;
    host->stages.ensure_engine_bundle = [fake](const std::string&,
                                               const bundle_manager::OtaReporter& reporter) -> Result<ActiveBundle> {
      // Counted before the wait, so a test can see that a run has begun while it is still held.
      ++fake->runs;
      std::unique_lock lock(fake->mutex);
      // The predicate guards against spurious wake-ups and lets the run pass when nobody called
      // hold().
      fake->changed.wait(lock, [&] { return !fake->held; });
      // Gives the run its first status, which puts the page back to waiting before the failure
      // arrives.
      reporter(bundle_manager::OtaChecking{});
      return fail("no bundle is installed");
    };
    return host;
  };
}

// A function body that reads what the tests check in one go, so that the values belong to one
// state of the page. style.width is the inline value, empty when none is set, while the computed
// style tells what is shown. children.length counts elements, so 0 means the detail holds only
// text.
constexpr const char* kSnapshot = R"(
  const element = (id) => document.getElementById(id);
  return {
    message: element('message').textContent,
    trackShown: getComputedStyle(element('track')).display !== 'none',
    indeterminate: element('track').classList.contains('indeterminate'),
    barWidth: element('bar').style.width,
    barAnimation: getComputedStyle(element('bar')).animationName,
    valueNow: element('track').getAttribute('aria-valuenow'),
    errorShown: getComputedStyle(element('error')).display !== 'none',
    detail: element('detail').textContent,
    detailMarkup: element('detail').children.length,
    retryDisabled: element('retry').disabled,
    retryText: element('retry').textContent,
    noticeShown: getComputedStyle(element('notice')).display !== 'none',
    notice: element('notice').textContent,
  };)";

// Starts an application per test and opens the real launcher page in it. Tests push a status with
// report(), wait until the page shows it, then compare a snapshot; the wait is needed because a
// status reaches the page through the main loop.
class LauncherPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs with a null view_.
    ASSERT_TRUE(ensure_main_window(app_.handle(), "index.html"));
    view_ = app_.handle().window(kMainWindowLabel)->webview();
    ASSERT_TRUE(testing::wait_until_loaded(view_, "quillory://localhost/index.html"));
  }

  // Stores the status and sends it to the pages in one call. Each report gets the next sequence
  // number, by which the page tells new from old.
  void report(LauncherPhase phase, std::string message, std::optional<double> progress = std::nullopt,
              std::optional<std::string> detail = std::nullopt) {
    startup::report_status(fake_->state.status, broadcast_to_pages(app_.handle()), phase, std::move(message), progress,
                           std::move(detail));
  }

  nlohmann::json snapshot() { return testing::page_value(view_, kSnapshot); }

  // Each poll runs a snapshot in the page. It returns at once if the text is already there, so it
  // cannot tell apart two statuses with the same message.
  bool shows_message(const std::string& text) {
    return testing::pump_until([&] { return snapshot()["message"] == text; }, 30s);
  }

  std::shared_ptr<FakeStartup> fake_ = std::make_shared<FakeStartup>();
  shell::Application app_ = testing::start_test_application(launcher_commands(fake_hosts(fake_)));
  WebKitWebView* view_ = nullptr;
};

TEST_F(LauncherPage, WaitsWithASlidingBarUntilTheFirstRealStatus) {
  // The store's initial status (sequence 0, empty message) has been read by now and changes nothing.
  ASSERT_TRUE(testing::wait_for_page(view_, "document.readyState === 'complete'"));
  // Nothing visible marks the initial status as read, so a fixed span has to do.
  testing::pump_for(300ms);
  const auto page = snapshot();
  EXPECT_EQ(page["message"], "Starting\u2026");
  EXPECT_EQ(page["trackShown"], true);
  EXPECT_EQ(page["indeterminate"], true);
  EXPECT_EQ(page["barAnimation"], "slide");
  EXPECT_EQ(page["errorShown"], false);
  EXPECT_EQ(page["detail"], "");
  EXPECT_EQ(page["retryText"], "Retry");
  EXPECT_EQ(page["retryDisabled"], false);
  EXPECT_EQ(testing::page_value(view_, "return document.documentElement.lang;"), "en");
  EXPECT_EQ(testing::page_value(view_, "return document.querySelector('img').getAttribute('src');"), "icon.png");
  // A natural width of 256 proves the image was loaded and decoded, not just named.
  EXPECT_EQ(testing::page_value(view_, "return document.querySelector('img').naturalWidth;"), 256);
}

TEST_F(LauncherPage, ShowsDownloadAndUnpackingProgressAndSlidesWhereNothingIsCounted) {
  report(LauncherPhase::checking, "Checking for updates\u2026");
  ASSERT_TRUE(shows_message("Checking for updates\u2026"));
  report(LauncherPhase::downloading, "Downloading Quillory engine\u2026 3 / 8 MB", 0.375);
  ASSERT_TRUE(shows_message("Downloading Quillory engine\u2026 3 / 8 MB"));
  auto page = snapshot();
  EXPECT_EQ(page["indeterminate"], false);
  // 0.375 is 37.5 %, shown rounded as 38 in both the width and the aria value.
  EXPECT_EQ(page["barWidth"], "38%");
  EXPECT_EQ(page["valueNow"], "38");
  EXPECT_EQ(page["barAnimation"], "none");
  EXPECT_EQ(page["trackShown"], true);
  // The bar reaches 38 % of the 240 px track once its short animation is over.
  EXPECT_TRUE(testing::wait_for_page(
      view_, "Math.abs(document.getElementById('bar').getBoundingClientRect().width - 0.38 * 240) < 0.5"));

  report(LauncherPhase::installing, "Verifying and installing\u2026");
  ASSERT_TRUE(shows_message("Verifying and installing\u2026"));
  page = snapshot();
  EXPECT_EQ(page["indeterminate"], true);
  // The inline width is removed, not set to 0, and aria-valuenow goes with it: without a progress
  // there is no value to state.
  EXPECT_EQ(page["barWidth"], "");
  EXPECT_EQ(page["valueNow"], nullptr);

  // Unpacking is counted: the same message over a bar that fills.
  report(LauncherPhase::installing, "Verifying and installing\u2026", 0.5);
  // Waits on the value, not the message: the message is the same as before, so shows_message()
  // could return before the new status is in.
  ASSERT_TRUE(testing::wait_for_page(view_, "document.getElementById('track').getAttribute('aria-valuenow') === '50'"));
  page = snapshot();
  EXPECT_EQ(page["message"], "Verifying and installing\u2026");
  EXPECT_EQ(page["indeterminate"], false);
  EXPECT_EQ(page["barWidth"], "50%");
}

TEST_F(LauncherPage, ShowsAFailureWithItsDetailAsPlainText) {
  // The line breaks must survive, and the markup would add elements or run its script if the page
  // took the text as HTML.
  const std::string detail = "engine exited early\n<b>bold?</b> & <img src=x onerror=alert(1)>\nlast line";
  report(LauncherPhase::error, "Quillory couldn't start", std::nullopt, detail);
  ASSERT_TRUE(shows_message("Quillory couldn't start"));
  const auto page = snapshot();
  EXPECT_EQ(page["trackShown"], false);
  EXPECT_EQ(page["errorShown"], true);
  EXPECT_EQ(page["detail"], detail);
  EXPECT_EQ(page["detailMarkup"], 0);
  EXPECT_EQ(page["retryDisabled"], false);
}

TEST_F(LauncherPage, ShowsANoticeWhileTheRunGoesOnAndDropsItWithTheNextRun) {
  const std::string notice = "The update to Quillory 2.0.0 failed to start, so Quillory 1.4.2 runs. <b>x</b>";
  // Set before the report, so that the notice is on the page by the time the awaited message is.
  fake_->state.status.set_notice(notice);
  report(LauncherPhase::starting, "Starting Quillory 1.4.2\u2026");
  ASSERT_TRUE(shows_message("Starting Quillory 1.4.2\u2026"));
  auto page = snapshot();
  EXPECT_EQ(page["noticeShown"], true);
  EXPECT_EQ(page["notice"], notice);  // as plain text
  EXPECT_EQ(page["trackShown"], true);

  fake_->state.status.set_notice(std::nullopt);
  report(LauncherPhase::checking, "Checking for updates\u2026");
  ASSERT_TRUE(shows_message("Checking for updates\u2026"));
  page = snapshot();
  EXPECT_EQ(page["noticeShown"], false);
  EXPECT_EQ(page["notice"], "");
}

TEST_F(LauncherPage, IgnoresAStatusThatIsNotNewer) {
  report(LauncherPhase::checking, "Checking for updates\u2026");     // seq 1
  report(LauncherPhase::starting, "Starting Quillory 1.4.2\u2026");  // seq 2
  ASSERT_TRUE(shows_message("Starting Quillory 1.4.2\u2026"));
  // An older or repeated status, as when an answer to launcher_status arrives after a newer event.
  for (int seq : {1, 2}) {
    // 1 is older than the page's latest status and 2 is equal to it: only a higher number may
    // replace what is shown.
    nlohmann::ordered_json stale;
    stale["seq"] = seq;
    stale["phase"] = "error";
    stale["message"] = "stale";
    stale["progress"] = nullptr;
    stale["detail"] = "stale";
    // Sent as a bare event, past the store, so that it keeps the old number.
    ASSERT_TRUE(app_.handle().emit(startup::kStatusEvent, stale));
  }
  testing::pump_for(500ms);
  const auto page = snapshot();
  EXPECT_EQ(page["message"], "Starting Quillory 1.4.2\u2026");
  EXPECT_EQ(page["errorShown"], false);
}

TEST_F(LauncherPage, RetryAsksForExactlyOneRunPerClickUntilTheNextStatus) {
  report(LauncherPhase::error, "Quillory couldn't start", std::nullopt, "first failure");
  ASSERT_TRUE(shows_message("Quillory couldn't start"));

  // Keeps the run in its update step, so that no new status arrives while the disabled button is
  // checked.
  fake_->hold();
  ASSERT_TRUE(run_in_page(view_, "document.getElementById('retry').click(); return true;"));
  ASSERT_TRUE(testing::pump_until([&] { return fake_->runs == 1; }));
  // Retrying: the failure stays on screen with the button disabled, and further clicks do nothing.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run_in_page(view_, "document.getElementById('retry').click(); return true;"));
  testing::pump_for(500ms);
  auto page = snapshot();
  EXPECT_EQ(page["retryDisabled"], true);
  EXPECT_EQ(page["errorShown"], true);
  EXPECT_EQ(page["detail"], "first failure");
  EXPECT_EQ(fake_->runs, 1);

  // The new run's first status brings the page back to waiting; its failure shows again with Retry.
  fake_->release();
  // Waits on the detail, since the same message is already on screen from the first failure.
  ASSERT_TRUE(testing::pump_until([&] { return snapshot()["detail"] == "no bundle is installed"; }));
  page = snapshot();
  EXPECT_EQ(page["message"], "Quillory couldn't start");
  EXPECT_EQ(page["retryDisabled"], false);
  // Still one: the clicks on the disabled button were not queued for later.
  EXPECT_EQ(fake_->runs, 1);
}

// Both colour schemes: the page follows the system's preference, which GTK passes to the webview.
class LauncherColours : public ::testing::TestWithParam<bool> {};

TEST_P(LauncherColours, FollowTheSystemPreference) {
  const bool dark = GetParam();
  auto fake = std::make_shared<FakeStartup>();
  shell::Application app = testing::start_test_application(launcher_commands(fake_hosts(fake)));
  // gtk_settings_get_default() needs GTK's display, so the application is started first; the
  // window comes after, so that the page loads with the preference in place.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  ASSERT_TRUE(ensure_main_window(app.handle(), "index.html"));
  WebKitWebView* view = app.handle().window(kMainWindowLabel)->webview();
  ASSERT_TRUE(testing::wait_until_loaded(view, "quillory://localhost/index.html"));

  const auto colours = testing::page_value(view, R"(
    const style = (selector) => getComputedStyle(document.querySelector(selector));
    return {
      background: style('body').backgroundColor,
      foreground: style('body').color,
      muted: style('#message').color,
      track: style('#track').backgroundColor,
      bar: style('#bar').backgroundColor,
      panel: style('#detail').backgroundColor,
      danger: style('#detail').color,
      button: style('#retry').backgroundColor,
      buttonText: style('#retry').color,
    };)");
  // The settings object is shared by the whole process; putting the value back keeps the dark
  // scheme out of later tests.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);

  // In both schemes the button and the bar take the foreground colour, and the button's text takes
  // the background colour.
  const nlohmann::json expected =
      dark ? nlohmann::json{{"background", "rgb(10, 10, 11)"}, {"foreground", "rgb(250, 250, 250)"},
                            {"muted", "rgb(161, 161, 170)"},   {"track", "rgb(39, 39, 42)"},
                            {"bar", "rgb(250, 250, 250)"},     {"panel", "rgb(24, 24, 27)"},
                            {"danger", "rgb(248, 113, 113)"},  {"button", "rgb(250, 250, 250)"},
                            {"buttonText", "rgb(10, 10, 11)"}}
           : nlohmann::json{{"background", "rgb(250, 250, 250)"}, {"foreground", "rgb(24, 24, 27)"},
                            {"muted", "rgb(113, 113, 122)"},      {"track", "rgb(228, 228, 231)"},
                            {"bar", "rgb(24, 24, 27)"},           {"panel", "rgb(244, 244, 245)"},
                            {"danger", "rgb(185, 28, 28)"},       {"button", "rgb(24, 24, 27)"},
                            {"buttonText", "rgb(250, 250, 250)"}};
  EXPECT_EQ(colours, expected);
}

INSTANTIATE_TEST_SUITE_P(Schemes, LauncherColours, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

// Desktops that say "prefer dark" only through the settings portal get the dark page too, and a change
// there reaches the open page.
TEST(LauncherDesktopPreference, FollowsTheSettingsPortal) {
  // 1 asks for dark, as the first check shows. The portal is up before the application starts, so
  // the preference is there when it is first read.
  testing::FakeSettingsPortal portal(1);
  auto fake = std::make_shared<FakeStartup>();
  shell::Application app = testing::start_test_application(launcher_commands(fake_hosts(fake)));
  ASSERT_TRUE(ensure_main_window(app.handle(), "index.html"));
  WebKitWebView* view = app.handle().window(kMainWindowLabel)->webview();
  ASSERT_TRUE(testing::wait_until_loaded(view, "quillory://localhost/index.html"));
  const std::string background = "getComputedStyle(document.body).backgroundColor";
  EXPECT_TRUE(testing::wait_for_page(view, background + " === 'rgb(10, 10, 11)'"));
  // 2 asks for light; the page is not reloaded, so the change itself has to reach it.
  portal.set_color_scheme(2);
  EXPECT_TRUE(testing::wait_for_page(view, background + " === 'rgb(250, 250, 250)'"));
}

}  // namespace
}  // namespace quillory
