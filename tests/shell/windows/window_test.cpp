// The Windows window against the stand-in WebView2 runtime (tests/support/webview2_standin): what it makes
// of the webview, the launcher page from the program's resources, the bridge and where the page may go,
// what it does when the webview cannot be made or its browser process ends, and what it turns off.
// The stand-in calls back from the loop as the runtime does, so each step runs the loop until its record.

#include <windows.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "main_window_options.h"
#include "shell/application.h"
#include "shell/assets.h"
#include "shell/page_access.h"
#include "shell/window.h"
#include "webview2_standin/test_channel.h"

namespace quillory::shell {
namespace {

using standin::TestChannel;
using ::testing::HasSubstr;
using Json = nlohmann::json;

constexpr const char* kLauncherPage = "https://quillory.localhost/index.html";

class WindowOnTheStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    channel_.send({{"do", "fail_environment"}, {"hresult", 0}});
    channel_.send({{"do", "fail_controller"}, {"hresult", 0}});
    channel_.send({{"do", "without_webview2_2"}, {"on", false}});
    from_ = channel_.mark();
    ShellConfig config{
        .info = {.name = "Quillory", .version = "1.0.0", .identifier = "dev.quillory.desktop"},
        .application_id = "",
        .assets = std::make_shared<const AssetTable>(::GetModuleHandleW(nullptr)),
        .access = {.local_pages = true, .remote_origins = {*parse_remote_origin("http://127.0.0.1:47147")}},
        .website_data = std::nullopt,
    };
    config.open_externally = [this](const std::string& uri) -> Status {
      handed_out_.push_back(uri);
      marks_at_hand_out_.push_back(channel_.mark());
      return {};
    };
    config.tell_user = [this](const std::string&, const std::string& text) { notices_.push_back(text); };
    auto built = Builder().build(std::move(config));
    ASSERT_TRUE(built && *built);
    app_.emplace(std::move(**built));
    app_->start({});
  }
  void TearDown() override {
    if (app_) app_->finish();
  }

  // The main window as the program opens it, once its first page has loaded.
  Window* open_main_window() {
    auto created = app_->handle().create_window(testing::main_window_options());
    EXPECT_TRUE(created) << (created ? "" : created.error());
    if (!created) return nullptr;
    EXPECT_TRUE(channel_.wait_for("navigation_completed", from_));
    return *created;
  }

  // The shell's answer to the page's call: the "answer" inside its channel reply.
  std::optional<Json> answer_to(const std::string& call, std::optional<std::string> source) {
    const std::size_t from = channel_.mark();
    Json command = {{"do", "message"}, {"text", call}};
    if (source) command["source"] = *source;
    channel_.send(command);
    if (!channel_.wait_for("page_message", from)) return std::nullopt;
    const auto posted = channel_.wait_for("post_message", from, {}, std::chrono::milliseconds(500));
    if (!posted) return std::nullopt;
    const Json reply = Json::parse(posted->at("message").get<std::string>());
    return Json::parse(reply.at("answer").get<std::string>());
  }

  TestChannel& channel_ = TestChannel::of_this_process();
  std::size_t from_ = 0;
  std::optional<Application> app_;
  std::vector<std::string> handed_out_;
  std::vector<std::size_t> marks_at_hand_out_;  // how many records the stand-in had made at each hand-over
  std::vector<std::string> notices_;
};

TEST_F(WindowOnTheStandIn, OpensTheLauncherPageFromTheProgramsResourcesInAWebviewThatFillsIt) {
  Window* window = open_main_window();
  ASSERT_NE(window, nullptr);

  // The page came from the resources through the shell's own origin, and is the launcher's.
  const auto resources = channel_.records("resource", from_);
  ASSERT_FALSE(resources.empty());
  EXPECT_EQ(resources[0]["uri"], kLauncherPage);
  EXPECT_EQ(resources[0]["status"], 200);
  EXPECT_EQ(resources[0]["content_type"], "text/html");
  ASSERT_EQ(resources.size(), 2u);
  EXPECT_EQ(resources[1]["uri"], "https://quillory.localhost/icon.png");
  EXPECT_EQ(resources[1]["status"], 200);
  EXPECT_EQ(resources[1]["content_type"], "image/png");
  const auto loaded = channel_.records("loaded", from_);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]["uri"], kLauncherPage);
  EXPECT_THAT(loaded[0]["text"].get<std::string>(), HasSubstr("Quillory"));
  EXPECT_EQ(window->committed_uri(), kLauncherPage);
  EXPECT_EQ(window->uri(), kLauncherPage);

  // Both halves of the bridge in every document; the webview visible and filling the client area.
  EXPECT_EQ(channel_.records("script", from_).size(), 2u);
  const auto filters = channel_.records("resource_filter", from_);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0]["uri"], "https://quillory.localhost/*");
  RECT client{};
  ::GetClientRect(window->hwnd(), &client);
  const auto bounds = channel_.records("bounds", from_);
  ASSERT_FALSE(bounds.empty());
  EXPECT_EQ(bounds.back()["right"], client.right);
  EXPECT_EQ(bounds.back()["bottom"], client.bottom);
  const auto visible = channel_.records("visible", from_);
  ASSERT_FALSE(visible.empty());
  EXPECT_EQ(visible.back()["value"], true);

  EXPECT_EQ(window->title(), "Quillory");
  EXPECT_TRUE(notices_.empty());
  EXPECT_TRUE(channel_.records("unimplemented", from_).empty()) << channel_.records("unimplemented", from_)[0].dump();
}

TEST_F(WindowOnTheStandIn, AnswersTheBridgeOnlyForPagesThatMayUseIt) {
  ASSERT_NE(open_main_window(), nullptr);
  const std::string call = R"({"id":7,"cmd":"app_name","args":null})";
  const auto own = answer_to(call, std::nullopt);
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, Json::parse(R"({"ok":true,"value":"Quillory"})"));

  const std::pair<const char*, const char*> refused[] = {
      {"https://elsewhere.example/page", "the bridge is not allowed on this page (https://elsewhere.example)"},
      {"about:blank", "the bridge is not allowed on this page (about:blank)"},
      {"https://quillory.localhost.elsewhere.example/",
       "the bridge is not allowed on this page (https://quillory.localhost.elsewhere.example)"},
  };
  for (const auto& [source, refusal] : refused) {
    const auto answer = answer_to(call, std::string(source));
    ASSERT_TRUE(answer) << source;
    EXPECT_EQ((*answer)["ok"], false) << source;
    EXPECT_EQ((*answer)["error"], refusal) << source;
  }

  // A message that is not the channel's string, or has no id, gets no answer at all.
  std::size_t from = channel_.mark();
  channel_.send({{"do", "message"}, {"json", {{"id", 8}, {"cmd", "app_name"}}}});
  channel_.send({{"do", "message"}, {"text", R"({"cmd":"app_name"})"}});
  ASSERT_TRUE(channel_.wait_for("page_message", from, [](const Json& r) { return r["message"].is_string(); }));
  TestChannel::pump_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(channel_.records("post_message", from).empty());
}

TEST_F(WindowOnTheStandIn, KeepsToItsOwnPagesAndHandsOtherWebAddressesToTheDefaultHandler) {
  Window* window = open_main_window();
  ASSERT_NE(window, nullptr);
  struct Case {
    const char* what;
    const char* uri;
    bool handed_out;
  };
  const Case cases[] = {
      {"navigate", "https://elsewhere.example/news", true},
      {"navigate", "mailto:someone@example.com", true},
      {"navigate", "file:///C:/Windows/win.ini", false},
      {"navigate", "javascript:alert(1)", false},
      {"new_window", "https://elsewhere.example/popup", true},
      {"new_window", "ms-settings:privacy", false},
      {"new_window", "https://quillory.localhost/index.html", false},
  };
  for (const auto& [what, uri, handed_out] : cases) {
    handed_out_.clear();
    const std::size_t from = channel_.mark();
    channel_.send({{"do", what}, {"uri", uri}});
    if (std::string_view(what) == "navigate") {
      const auto started = channel_.wait_for("navigation_starting", from);
      ASSERT_TRUE(started) << uri;
      EXPECT_EQ((*started)["cancelled"], true) << uri;
      EXPECT_TRUE(channel_.wait_for("navigation_completed", from));
    } else {
      const auto opened = channel_.wait_for("new_window", from);
      ASSERT_TRUE(opened) << uri;
      EXPECT_EQ((*opened)["popup_opened"], false) << uri;
    }
    // Addresses leave once the webview's event is over, from the window's own queue.
    TestChannel::pump_for(std::chrono::milliseconds(100));
    EXPECT_EQ(handed_out_, handed_out ? std::vector<std::string>{uri} : std::vector<std::string>{}) << uri;
    EXPECT_EQ(window->committed_uri(), kLauncherPage) << uri;
    EXPECT_EQ(window->uri(), kLauncherPage) << uri;
  }
}

TEST_F(WindowOnTheStandIn, ClosingTheWindowClosesItsWebview) {
  Window* window = open_main_window();
  ASSERT_NE(window, nullptr);
  const std::size_t from = channel_.mark();
  ::DestroyWindow(window->hwnd());
  EXPECT_EQ(channel_.records("close", from).size(), 1u);
  EXPECT_FALSE(app_->handle().has_window("main"));
}

// Runs the application's loop until it asks to exit, as the program does; a run that never asks is ended
// with status 99 after the limit.
int run_until_exit(Application& app, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const AppHandle handle = app.handle();
  std::promise<void> ended;
  std::thread watchdog([handle, done = ended.get_future(), limit] {
    if (done.wait_for(limit) == std::future_status::timeout) handle.request_exit(99);
  });
  const int status = app.run({});
  ended.set_value();
  watchdog.join();
  return status;
}

// The webview fails after the window exists: the user is told as for a missing runtime, the window does
// not stay up blank, and the run ends with status 1.
class WindowWithoutWebview : public WindowOnTheStandIn {
 protected:
  void expect_told_and_ended(const Json& fault, const std::string& told) {
    channel_.send(fault);
    auto created = app_->handle().create_window(testing::main_window_options());
    ASSERT_TRUE(created);
    const HWND hwnd = (*created)->hwnd();
    EXPECT_EQ(run_until_exit(*app_), 1);
    EXPECT_FALSE(::IsWindowVisible(hwnd));
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_THAT(notices_[0], HasSubstr(told));
  }
};

TEST_F(WindowWithoutWebview, ItsEnvironmentFailing) {
  expect_told_and_ended({{"do", "fail_environment"}, {"hresult", "0x80070005"}},
                        "Quillory could not open its window: create the WebView2 environment: ");
}

TEST_F(WindowWithoutWebview, ItsControllerFailing) {
  expect_told_and_ended({{"do", "fail_controller"}, {"hresult", "0x8007139F"}},
                        "Quillory could not open its window: create the webview: ");
}

TEST_F(WindowWithoutWebview, ARuntimeWithoutTheSecondWebviewInterface) {
  expect_told_and_ended({{"do", "without_webview2_2"}}, "the one on this computer is older than Quillory needs");
}

TEST_F(WindowOnTheStandIn, ABrowserProcessThatEndsIsReplacedOnceOnThePageItShowedAndASecondEndEndsTheRun) {
  Window* window = open_main_window();
  ASSERT_NE(window, nullptr);
  std::size_t from = channel_.mark();
  channel_.send({{"do", "process_failed"}, {"kind", "browser_process_exited"}});
  ASSERT_TRUE(channel_.wait_for("loaded", from, [](const Json& r) { return r["uri"] == kLauncherPage; }));
  EXPECT_EQ(channel_.records("environment", from).size(), 1u);
  EXPECT_EQ(window->committed_uri(), kLauncherPage);
  EXPECT_TRUE(::IsWindowVisible(window->hwnd()));
  EXPECT_TRUE(notices_.empty());

  channel_.send({{"do", "process_failed"}, {"kind", "browser_process_exited"}});
  EXPECT_EQ(run_until_exit(*app_), 1);
  EXPECT_FALSE(::IsWindowVisible(window->hwnd()));
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_THAT(notices_[0], HasSubstr("the WebView2 browser process ended again"));
}

TEST_F(WindowOnTheStandIn, ACookieIsStoredBeforeTheLoadThatNeedsItAndAgainInAWebviewMadeAnew) {
  // Asked for before the webview exists: the webview's first load is the page, with the cookie.
  auto created = app_->handle().create_window({.label = "main", .title = "Quillory", .page = "index.html"});
  ASSERT_TRUE(created);
  Window* window = *created;
  constexpr const char* kEngine = "http://127.0.0.1:1/notes";
  ASSERT_TRUE(
      window->navigate_with_cookie(kEngine, {.name = "quillory_token", .value = "5e3c", .domain = "127.0.0.1"}));
  const auto fetched = channel_.wait_for("fetch", from_);
  ASSERT_TRUE(fetched);
  EXPECT_EQ((*fetched)["uri"], kEngine);
  EXPECT_EQ((*fetched)["cookie"], "quillory_token=5e3c");
  // A session cookie that scripts cannot read and other sites cannot make the webview send.
  const auto cookies = channel_.records("cookie", from_);
  ASSERT_EQ(cookies.size(), 1u);
  EXPECT_EQ(cookies[0], (Json{{"event", "cookie"},
                              {"name", "quillory_token"},
                              {"value", "5e3c"},
                              {"domain", "127.0.0.1"},
                              {"path", "/"},
                              {"expires", -1},
                              {"http_only", true},
                              {"secure", false},
                              {"same_site", 2 /* COREWEBVIEW2_COOKIE_SAME_SITE_KIND_STRICT */}}));
  std::vector<std::string> order;
  const auto records = channel_.records();
  for (std::size_t at = from_; at < records.size(); ++at) {
    if (records[at]["event"] == "cookie" || records[at]["event"] == "navigate") order.push_back(records[at]["event"]);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"cookie", "navigate"}));

  // The new webview's store is empty; the window stores the cookie again before it loads the page.
  const std::size_t from = channel_.mark();
  channel_.send({{"do", "process_failed"}, {"kind", "browser_process_exited"}});
  const auto again = channel_.wait_for("fetch", from);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["uri"], kEngine);
  EXPECT_EQ((*again)["cookie"], "quillory_token=5e3c");
  EXPECT_TRUE(channel_.records("unimplemented", from_).empty());
}

TEST_F(WindowOnTheStandIn, TheHistoryNeverLeadsBackToTheLauncherPageAndTheBrowsersControlsAreOff) {
  Window* window = open_main_window();
  ASSERT_NE(window, nullptr);
  const auto setting = [&](const char* name) -> Json {
    for (const auto& record : channel_.records("setting", from_)) {
      if (record["name"] == name) return record["value"];
    }
    return nullptr;
  };
  EXPECT_EQ(setting("AreBrowserAcceleratorKeysEnabled"), false);
  EXPECT_EQ(setting("IsSwipeNavigationEnabled"), false);

  // The engine's address (nothing listens there, so the stand-in shows its error page under it).
  constexpr const char* kEngine = "http://127.0.0.1:47147/";
  std::size_t from = channel_.mark();
  ASSERT_TRUE(window->navigate(kEngine));
  ASSERT_TRUE(channel_.wait_for("navigation_completed", from));
  ASSERT_EQ(window->committed_uri(), kEngine);

  from = channel_.mark();
  channel_.send({{"do", "back"}});
  const auto step = channel_.wait_for("navigation_starting", from);
  ASSERT_TRUE(step);
  EXPECT_EQ((*step)["uri"], kLauncherPage);
  EXPECT_EQ((*step)["cancelled"], true);
  TestChannel::pump_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(channel_.records("loaded", from).empty());
  EXPECT_EQ(window->committed_uri(), kEngine);
  EXPECT_EQ(window->uri(), kEngine);
  EXPECT_TRUE(handed_out_.empty());
}

TEST_F(WindowOnTheStandIn, LinksReachTheDefaultHandlerOnlyOnceTheWebviewsEventIsOver) {
  ASSERT_NE(open_main_window(), nullptr);
  const std::pair<const char*, const char*> cases[] = {
      {"navigate", "navigation_starting"},
      {"new_window", "new_window"},
  };
  for (const auto& [what, event] : cases) {
    SCOPED_TRACE(what);
    handed_out_.clear();
    marks_at_hand_out_.clear();
    const std::size_t from = channel_.mark();
    channel_.send({{"do", what}, {"uri", "https://elsewhere.example/help"}});
    ASSERT_TRUE(channel_.wait_for(event, from));
    TestChannel::pump_for(std::chrono::milliseconds(200));
    ASSERT_EQ(handed_out_.size(), 1u);
    // The stand-in records the event once the shell's handler has returned; the hand-over came after.
    const auto all = channel_.records();
    std::size_t recorded = all.size();
    for (std::size_t at = from; at < all.size() && recorded == all.size(); ++at) {
      if (all[at]["event"] == event) recorded = at;
    }
    EXPECT_GT(marks_at_hand_out_[0], recorded);
  }
}

TEST_F(WindowOnTheStandIn, AMinimisedWindowsWebviewIsNotVisibleUntilTheWindowIsRestored) {
  Window* window = open_main_window();
  ASSERT_NE(window, nullptr);
  std::size_t from = channel_.mark();
  ::ShowWindow(window->hwnd(), SW_MINIMIZE);
  EXPECT_TRUE(channel_.wait_for("visible", from, [](const Json& r) { return r["value"] == false; }));
  from = channel_.mark();
  ::ShowWindow(window->hwnd(), SW_RESTORE);
  EXPECT_TRUE(channel_.wait_for("visible", from, [](const Json& r) { return r["value"] == true; }));
}

TEST_F(WindowOnTheStandIn, InDarkModeTheWebviewsFirstColourIsTheLauncherPagesDarkBackground) {
  // The system's setting, as the Personalize settings write it; the test's prefix has none of its own.
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  const DWORD dark = 0;
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &dark, sizeof(dark)),
            ERROR_SUCCESS);
  Window* window = open_main_window();
  ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
  ASSERT_NE(window, nullptr);
  const auto colours = channel_.records("background", from_);
  ASSERT_FALSE(colours.empty());
  EXPECT_EQ(colours.front(), (Json{{"event", "background"}, {"a", 255}, {"r", 10}, {"g", 10}, {"b", 11}}));
}

}  // namespace
}  // namespace quillory::shell
