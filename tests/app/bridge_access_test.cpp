// The command bridge as pages meet it: which pages may call and listen, and what they get.

#include <gtest/gtest.h>

#include "api_bridge/engine_command.h"
#include "app/main_window.h"
#include "app/startup_stages.h"
#include "gui_harness.h"
#include "startup/launcher_host.h"
#include "support/engine_port.h"
#include "support/page_server.h"

namespace quillory {
namespace {

using namespace std::chrono_literals;

using testing::PageServer;
using testing::run_in_page;

// A frame inside the page probes every way it might reach the shell and reports to its parent.
constexpr const char* kFramePage = R"(<!doctype html><script>
(async () => {
  const report = {};
  report.bridge = typeof window.__QUILLORY__;
  report.channel = typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillory);
  try { report.parentBridge = typeof parent.__QUILLORY__; } catch (e) { report.parentBridge = 'blocked'; }
  try {
    parent.document.dispatchEvent(new CustomEvent('quillory:call', { detail: '{"id":99,"cmd":"app_name","args":null}' }));
    report.parentDocument = 'reached';
  } catch (e) { report.parentDocument = 'blocked'; }
  let answered = false;
  document.addEventListener('quillory:reply', () => { answered = true; });
  document.dispatchEvent(new CustomEvent('quillory:call', { detail: '{"id":1,"cmd":"app_name","args":null}' }));
  await new Promise((resolve) => setTimeout(resolve, 1000));
  report.answered = answered;
  parent.postMessage(JSON.stringify(report), '*');
})();
</script>)";

// The script comes before the iframe, so the message handler is in place before the frame can
// report. frameReport stays null until then; received is filled by listeners that the tests add
// through the bridge, while rawEvents records the bridge's DOM event without asking the bridge for
// anything. The frame is served from another port, which makes its origin differ from the page's.
std::string probe_page(const PageServer& frames) {
  return R"(<!doctype html><title>probe</title><script>
window.frameReport = null;
window.received = [];
window.rawEvents = [];
addEventListener('message', (event) => { window.frameReport = JSON.parse(event.data); });
document.addEventListener('quillory:event', (event) => window.rawEvents.push(event.detail));
</script><iframe src=")" +
         frames.url("/frame") + R"("></iframe>)";
}

// Runs the launcher commands against a window that shows a probe page. A test must register both
// the page and "/frame" on their servers before it calls open(), which loads the two together.
// Nothing here begins a start-up run, so the launcher state stays at its initial value. view_ is
// borrowed from the main window and is null until open() sets it.
class BridgeAccess : public ::testing::Test {
 protected:
  void open(const std::string& url) {
    ASSERT_TRUE(ensure_main_window(app_.handle(), url));
    view_ = app_.handle().window(kMainWindowLabel)->webview();
    ASSERT_TRUE(testing::wait_until_loaded(view_, url));
    // The frame waits a second for a reply before it posts, so a report that is not null is
    // complete and its "answered" value covers that whole second.
    ASSERT_TRUE(testing::wait_for_page(view_, "window.frameReport !== null")) << "the frame never reported";
  }

  nlohmann::json frame_report() { return testing::page_value(view_, "return window.frameReport;"); }

  shell::Application app_ = testing::start_test_application(
      launcher_commands([](const shell::AppHandle& app) { return make_launcher_host(app, make_app_config()); }));
  PageServer frames_;
  WebKitWebView* view_ = nullptr;
};

TEST_F(BridgeAccess, TheEnginesOriginCanCallCommandsAndListenToEvents) {
  // The port is part of a page's origin, so this test cannot use a free one. When the engine's
  // port is taken, the test is skipped instead of failing.
  if (auto busy = testing::engine_port_in_use()) GTEST_SKIP() << *busy;
  PageServer engine(api_bridge::ENGINE_PORT);
  engine.page("/app/page", probe_page(frames_));
  frames_.page("/frame", kFramePage);
  open(engine.url("/app/page"));

  EXPECT_EQ(testing::page_value(view_, "return await __QUILLORY__.invoke('app_name');"), "Quillory");
  EXPECT_EQ(testing::page_value(view_, "return await __QUILLORY__.invoke('app_version');"), "1.0.0");
  EXPECT_EQ(testing::page_value(view_, "return await __QUILLORY__.invoke('app_identifier');"), "dev.quillory.desktop");
  EXPECT_EQ(testing::page_value(view_, "return await __QUILLORY__.invoke('window_title');"), "Quillory");
  // "checking" is the phase before any run has started.
  EXPECT_EQ(testing::page_value(view_, "return (await __QUILLORY__.invoke('launcher_status')).phase;"), "checking");
  // The in operator asks for the key alone, so a null value passes too.
  EXPECT_EQ(testing::page_value(view_, "return 'manifestUrl' in await __QUILLORY__.invoke('ota_status');"), true);
  // A retry would stop the engine this very page lives in: only the launcher page may ask for one.
  auto retry = run_in_page(view_, "return await __QUILLORY__.invoke('launcher_retry');");
  // This has to be an ASSERT: error() may be read only when the result holds no value.
  ASSERT_FALSE(retry);
  EXPECT_NE(retry.error().find("launcher_retry is not allowed on this page (http://127.0.0.1:47147)"),
            std::string::npos)
      << retry.error();
  // The error text alone would not prove that nothing ran, so the process-wide flag is checked as
  // well.
  EXPECT_FALSE(startup::process_startup_state().pipeline_running.load()) << "the refused retry started a run";

  // Each run_in_page call is a separate script, so the unlisten function is kept on window for the
  // later call that uses it.
  ASSERT_TRUE(run_in_page(view_, R"(
    window.unlisten = await __QUILLORY__.listen('test:ping', (event) => window.received.push(event.payload));
    return true;)"));
  nlohmann::ordered_json payload;
  // Pasted into markup, this closing tag would end a script early. The payload must arrive
  // unchanged, as plain text.
  payload["text"] = "</script><b>not markup</b>";
  ASSERT_TRUE(app_.handle().emit("test:ping", payload));
  ASSERT_TRUE(testing::wait_for_page(view_, "window.received.length === 1"));
  EXPECT_EQ(testing::page_value(view_, "return window.received[0].text;"), "</script><b>not markup</b>");

  // Once unlistened, the page gets nothing more.
  ASSERT_TRUE(run_in_page(view_, "await window.unlisten(); return true;"));
  ASSERT_TRUE(app_.handle().emit("test:ping", payload));
  // The absence of an event cannot be awaited, so events are pumped for half a second in which a
  // stray one could still arrive. The count must remain at the 1 left by the first ping.
  testing::pump_for(500ms);
  EXPECT_EQ(testing::page_value(view_, "return window.received.length;"), 1);

  // A page can send events to the pages that listen, itself included.
  ASSERT_TRUE(run_in_page(view_, R"(
    await __QUILLORY__.listen('test:echo', (event) => window.received.push(event.payload));
    await __QUILLORY__.invoke('event_emit', { event: 'test:echo', payload: 42 });
    return true;)"));
  // Index 0 still holds the first ping's payload, so the echoed 42 has to be the second entry.
  ASSERT_TRUE(testing::wait_for_page(view_, "window.received.length === 2 && window.received[1] === 42"));

  // The page around the frame has the bridge, yet the frame must find neither the bridge object
  // nor the message channel in its own window. Reaching into the parent throws because the origins
  // differ, and a call dispatched on the frame's own document gets no reply.
  const auto report = frame_report();
  EXPECT_EQ(report["bridge"], "undefined");
  EXPECT_EQ(report["channel"], "undefined");
  EXPECT_EQ(report["parentBridge"], "blocked");
  EXPECT_EQ(report["parentDocument"], "blocked");
  EXPECT_EQ(report["answered"], false);
}

TEST_F(BridgeAccess, TheSamePageOnAnotherPortGetsNothing) {
  // Any free port will do here, so this test needs no skip.
  PageServer other;
  other.page("/app/page", probe_page(frames_));
  frames_.page("/frame", kFramePage);
  open(other.url("/app/page"));

  const std::string refusal =
      "app_name is not allowed on this page (http://127.0.0.1:" + std::to_string(other.port()) + ")";
  auto called = run_in_page(view_, "return await __QUILLORY__.invoke('app_name');");
  ASSERT_FALSE(called);
  EXPECT_NE(called.error().find(refusal), std::string::npos) << called.error();

  for (const char* command : {"launcher_status", "launcher_retry", "ota_status", "event_listen"}) {
    // The event argument is there for event_listen, so that a missing name is not what makes it
    // fail; the other commands get it as well.
    auto refused =
        run_in_page(view_, std::string("return await __QUILLORY__.invoke('") + command + "', {event: 'x'});");
    EXPECT_FALSE(refused) << command;
  }
  EXPECT_FALSE(run_in_page(view_, "return await __QUILLORY__.listen('test:ping', () => {});"));

  // Events do not reach it, not even a listener on the bridge's own page-side event.
  ASSERT_TRUE(app_.handle().emit("test:ping", nlohmann::ordered_json::object()));
  // The emit itself succeeds although this page may not listen, so the check has to be made in the
  // page.
  testing::pump_for(500ms);
  EXPECT_EQ(testing::page_value(view_, "return window.rawEvents.length;"), 0);

  EXPECT_EQ(frame_report()["answered"], false);
}

TEST_F(BridgeAccess, UnknownCommandsAreRefusedAndNothingManagesWindowsOrWritesTheLog) {
  if (auto busy = testing::engine_port_in_use()) GTEST_SKIP() << *busy;
  PageServer engine(api_bridge::ENGINE_PORT);
  engine.page("/", probe_page(frames_));
  frames_.page("/frame", kFramePage);
  open(engine.url("/"));
  for (const char* command : {"no_such_command", "window_close", "window_hide", "window_show", "window_set_size",
                              "window_set_position", "window_create", "webview_create", "log"}) {
    auto refused = run_in_page(view_, std::string("return await __QUILLORY__.invoke('") + command + "');");
    ASSERT_FALSE(refused) << command;
    // This page has the engine's origin, so the error must be "unknown command" and not the "not
    // allowed" given to other pages: the commands do not exist even where calls are permitted.
    EXPECT_NE(refused.error().find(std::string("unknown command: ") + command), std::string::npos) << refused.error();
  }
  // Reading the window's state does work from the same page, in contrast to the commands above
  // that would change it.
  const auto size = run_in_page(view_, "return await __QUILLORY__.invoke('window_inner_size');");
  ASSERT_TRUE(size) << size.error();
  EXPECT_EQ((*size)["width"], 1280);
  EXPECT_EQ((*size)["height"], 840);
  EXPECT_EQ(testing::page_value(view_, "return await __QUILLORY__.invoke('window_is_visible');"), true);
  EXPECT_EQ(testing::page_value(view_, "return await __QUILLORY__.invoke('window_is_maximized');"), false);
}

}  // namespace
}  // namespace quillory
