/*
 * Runs the main window's functions against a real GTK window and web view. The test thread is also
 * the user-interface thread, so page loads, layout and requests posted from other threads only
 * move on while a test pumps the main loop; that is why nearly every action is followed by a wait.
 * Local page servers play the engine, and replaced startup stages let a first run go through
 * without a real bundle or server. A failing request is expected to come back as a status with
 * text, not as a crash.
 */
#include "app/main_window.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/application.h"
#include "app/instance_handover.h"
#include "gui_harness.h"
#include "support/log_capture.h"
#include "support/page_server.h"

namespace quillory {
namespace {

using namespace std::chrono_literals;

using testing::PageServer;

class MainWindow : public ::testing::Test {
 protected:
  // Looks the window up by its label on each call, because tests create it partway through and
  // compare it over time.
  shell::Window* window() { return app_.handle().window(kMainWindowLabel); }

  shell::Application app_ = testing::start_test_application();
};

TEST_F(MainWindow, OpensOnTheLauncherPageWithItsTitleAndSizes) {
  ASSERT_TRUE(ensure_main_window(app_.handle(), "index.html"));
  ASSERT_NE(window(), nullptr);
  EXPECT_TRUE(app_.handle().has_window("main"));
  ASSERT_TRUE(testing::wait_until_loaded(window()->webview(), "quillory://localhost/index.html"));
  EXPECT_STREQ(gtk_window_get_title(window()->gtk_window()), "Quillory");
  EXPECT_STREQ(gtk_window_get_icon_name(window()->gtk_window()), "dev.quillory.desktop");

  GtkWidget* content = GTK_WIDGET(window()->webview());
  // A widget has no width until GTK has laid it out, so the sizes below mean nothing before this
  // wait ends.
  ASSERT_TRUE(testing::pump_until([&] { return gtk_widget_get_width(content) > 0; }));
  EXPECT_EQ(gtk_widget_get_width(content), 1280);
  EXPECT_EQ(gtk_widget_get_height(content), 840);

  int min_width = 0;
  int min_height = 0;
  // Measuring with -1, that is with no fixed size in the other direction, gives the minimum the
  // window can be shrunk to. The natural size and the baselines are not needed, hence the null
  // pointers.
  gtk_widget_measure(GTK_WIDGET(window()->gtk_window()), GTK_ORIENTATION_HORIZONTAL, -1, &min_width, nullptr, nullptr,
                     nullptr);
  gtk_widget_measure(GTK_WIDGET(window()->gtk_window()), GTK_ORIENTATION_VERTICAL, -1, &min_height, nullptr, nullptr,
                     nullptr);
  EXPECT_EQ(min_width, 960);
  EXPECT_EQ(min_height, 640);
}

TEST_F(MainWindow, AnExistingWindowKeepsItsPage) {
  ASSERT_TRUE(ensure_main_window(app_.handle(), "index.html"));
  ASSERT_TRUE(testing::wait_until_loaded(window()->webview(), "quillory://localhost/index.html"));
  shell::Window* first = window();
  ASSERT_TRUE(ensure_main_window(app_.handle(), "http://127.0.0.1:1/"));
  // A wrongly started load would need the loop to show itself, so the loop gets some time before
  // the address is compared.
  testing::pump_for(300ms);
  EXPECT_EQ(window(), first);
  EXPECT_EQ(first->uri(), "quillory://localhost/index.html");
}

TEST_F(MainWindow, UnknownEmbeddedPathsShowTheLauncherPage) {
  // The address keeps the unknown path while the content comes from the launcher page, so the
  // title is what proves the fallback.
  ASSERT_TRUE(ensure_main_window(app_.handle(), "no/such/page"));
  ASSERT_TRUE(testing::wait_until_loaded(window()->webview(), "quillory://localhost/no/such/page"));
  EXPECT_EQ(testing::page_value(window()->webview(), "return document.title;"), "Quillory");
}

TEST_F(MainWindow, NavigationIsRequestedFromAnotherThreadAndCarriedOutOnTheUserInterfaceThread) {
  EXPECT_EQ(navigate_main_window(app_.handle(), "http://127.0.0.1:47147/"), Status(fail("main window is not open")));

  PageServer server;
  server.page("/", "<!doctype html><title>engine</title>");
  ASSERT_TRUE(ensure_main_window(app_.handle(), "index.html"));
  ASSERT_TRUE(testing::wait_until_loaded(window()->webview(), "quillory://localhost/"));

  // get() below blocks this thread without pumping, so the request has to return before the
  // navigation is carried out. If it waited for the user-interface thread, both threads would hang
  // here.
  auto requested = std::async(std::launch::async, [&] { return navigate_main_window(app_.handle(), server.url("/")); });
  ASSERT_TRUE(requested.get());
  ASSERT_TRUE(testing::wait_until_loaded(window()->webview(), server.url("/")));
  EXPECT_EQ(testing::page_value(window()->webview(), "return document.title;"), "engine");

  const Status refused = navigate_main_window(app_.handle(), "not a url");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("navigate main window: ")) << refused.error();
}

TEST_F(MainWindow, TheFirstRunShowsTheEngineInTheWindowThatIsMadeWhileItRuns) {
  PageServer engine;
  engine.page("/", "<!doctype html><title>engine</title>");
  startup::StartupState state;
  auto host = std::make_shared<startup::LauncherHost>();
  // The host keeps a plain pointer to state, and a stage captures engine by reference, so both
  // must outlive the run; the wait for pipeline_running below sees to that.
  host->state = &state;
  host->broadcast = [](std::string_view, const nlohmann::ordered_json&) -> Status { return {}; };
  // Nothing to wait for: the run reaches its navigation long before a web view has been made.
  host->stages = startup::StartupStages{
      .ensure_engine_bundle = [](const std::string&, const bundle_manager::OtaReporter&) -> Result<ActiveBundle> {
        // The folder need not exist, because the stages that receive this bundle are replaced as
        // well and ignore it.
        return ActiveBundle{"1.0.0", "/nowhere/v1.0.0"};
      },
      .start_server = [](const ActiveBundle&) -> Status { return {}; },
      .prune_old_bundles = [](const ActiveBundle&) {},
      .navigate_main_window =
          [this, &engine](const std::string&) { return navigate_main_window(app_.handle(), engine.url("/")); },
      .show_failure = [](const std::string& error) { ADD_FAILURE() << "the run failed: " << error; },
  };

  start_first_run(app_.handle(), host);
  // The window must exist as soon as start_first_run returns, whatever the run has reached by
  // then.
  ASSERT_NE(window(), nullptr);
  ASSERT_TRUE(testing::wait_until_loaded(window()->webview(), engine.url("/")));
  // The page can be loaded before the run has finished its last steps, so the phase is read only
  // after the run has ended.
  EXPECT_TRUE(testing::pump_until([&] { return !state.pipeline_running.load(); }));
  EXPECT_EQ(state.status.snapshot().phase, startup::LauncherPhase::ready);
}

TEST_F(MainWindow, AFailedRunBringsTheWindowBackToTheLauncherPageFromAnywhereElse) {
  show_launcher_page(app_.handle());  // no window: nothing happens
  testing::pump_for(100ms);

  PageServer engine;
  engine.page("/", "<!doctype html><title>engine</title>");
  ASSERT_TRUE(ensure_main_window(app_.handle(), engine.url("/")));
  ASSERT_TRUE(testing::wait_until_loaded(window()->webview(), engine.url("/")));

  // The request comes from another thread, and get() returns once it has been made. The page
  // changes only in the wait that follows.
  std::async(std::launch::async, [&] { show_launcher_page(app_.handle()); }).get();
  ASSERT_TRUE(testing::wait_until_loaded(window()->webview(), "quillory://localhost/index.html"));

  // Already there: the page is left as it is, not loaded again.
  ASSERT_TRUE(testing::run_in_page(window()->webview(), "window.marker = 42; return true;"));
  show_launcher_page(app_.handle());
  testing::pump_for(500ms);
  // The marker lives in the document's window object and a reload would drop it, so reading 42
  // again shows that the document was kept.
  EXPECT_EQ(testing::page_value(window()->webview(), "return window.marker;"), 42);
}

TEST_F(MainWindow, FocusShowsAHiddenWindowAndDoesNothingWithoutOne) {
  testing::LogCapture log;
  focus_main_window(app_.handle());
  EXPECT_TRUE(log.records().empty());

  ASSERT_TRUE(ensure_main_window(app_.handle(), "index.html"));
  gtk_widget_set_visible(GTK_WIDGET(window()->gtk_window()), FALSE);
  testing::pump_for(100ms);
  focus_main_window(app_.handle());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window()->gtk_window())));
  // Visible is a flag that is set at once; mapped tells that the window is really being displayed,
  // which can take some turns of the loop.
  EXPECT_TRUE(testing::pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window()->gtk_window())); }));
}

TEST_F(MainWindow, AHandOverIsLoggedAndFocusesTheWindow) {
  testing::LogCapture log;
  ASSERT_TRUE(ensure_main_window(app_.handle(), "index.html"));
  gtk_widget_set_visible(GTK_WIDGET(window()->gtk_window()), FALSE);
  on_second_instance(app_.handle(), Handover{.cwd = "/", .args = {"quillory"}});
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window()->gtk_window())));
  const auto records = log.matching("second Quillory instance requested; focusing existing window");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, "quillory_desktop_lib");
  EXPECT_EQ(records[0].level, spdlog::level::info);
}

// Builds its own application instead of using the fixture, because it needs a callback for the run
// events and ends the loop itself.
TEST(MainWindowLifecycle, ClosingTheLastWindowRequestsTheExitThenTheLoopEnds) {
  // Declared before the application, whose callback appends to it by reference, so it is destroyed
  // later.
  std::vector<shell::RunEvent> events;
  shell::Application app = testing::start_test_application(
      {}, [&](const shell::AppHandle&, shell::RunEvent event) { events.push_back(event); });
  ASSERT_TRUE(ensure_main_window(app.handle(), "index.html"));
  ASSERT_FALSE(app.exit_requested());
  // Asks the window to close as its close button would. The closing is handled by the loop, hence
  // the wait.
  gtk_window_close(app.handle().window(kMainWindowLabel)->gtk_window());
  ASSERT_TRUE(testing::pump_until([&] { return app.exit_requested(); }));
  EXPECT_FALSE(app.handle().has_window("main"));
  EXPECT_EQ(navigate_main_window(app.handle(), "http://127.0.0.1:47147/"), Status(fail("main window is not open")));
  app.finish();
  // Compares the whole list, so a missing, repeated or misplaced event fails. exit_requested comes
  // from closing the window, and exit is there once finish() has returned.
  EXPECT_EQ(events, (std::vector{shell::RunEvent::ready, shell::RunEvent::exit_requested, shell::RunEvent::exit}));
  // Once the loop has ended, nothing more reaches the user-interface thread.
  EXPECT_FALSE(app.handle().run_on_ui([](const shell::AppHandle&) {}));
}

}  // namespace
}  // namespace quillory
