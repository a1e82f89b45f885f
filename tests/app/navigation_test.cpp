// The main window on the engine's page, as a user meets it: every way out of the engine's origin, with a
// stand-in for the user's browser and mail program; downloads; the file chooser.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "api_bridge/engine_command.h"
#include "app/main_window.h"
#include "gui_harness.h"
#include "shell/gobject_ref.h"
#include "support/log_capture.h"
#include "support/page_server.h"
#include "support/temp_home.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::page_value;
using testing::PageServer;

// The desktop's handler for http, https and mailto, found the way every desktop program finds it: a
// desktop entry in $XDG_DATA_DIRS named as the default in the user's mimeapps.list. Its program writes
// each address it is given to a file. GLib reads these folders once per process, so they are set up once.
class StandInHandler {
 public:
  // Must run before GLib first looks up a handler, because later changes to these variables would
  // go unnoticed.
  StandInHandler() {
    const fs::path data = home_.root() / "desktop-data";
    const fs::path program = home_.root() / "record-uri";
    // The script appends one line per call, so the number of lines is the number of addresses
    // handed over. The quotes around $1 keep an address with special characters in one piece.
    testing::write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record_.string() + "'\n");
    ::chmod(program.c_str(), 0755);
    testing::write_file(data / "applications" / "stand-in-browser.desktop",
                        "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" + program.string() +
                            " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n");
    testing::write_file(home_.root() / "config" / "mimeapps.list",
                        "[Default Applications]\n"
                        "x-scheme-handler/http=stand-in-browser.desktop\n"
                        "x-scheme-handler/https=stand-in-browser.desktop\n"
                        "x-scheme-handler/mailto=stand-in-browser.desktop\n");
    // In front of the system's folders, which also hold what GLib and WebKit need to run.
    const char* system = ::getenv("XDG_DATA_DIRS");
    home_.set_env("XDG_DATA_DIRS", data.string() + ":" +
                                       (system != nullptr && *system != '\0' ? system : "/usr/local/share:/usr/share"));
    home_.set_env("XDG_CONFIG_HOME", (home_.root() / "config").string());
  }

  // Every address handed over so far, one per line.
  std::vector<std::string> handled() const {
    std::vector<std::string> lines;
    // Until the first address is handed over the file does not exist; the stream then fails to
    // open and the list stays empty.
    std::ifstream in(record_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Empties the folder on each call. The handler lives for the whole suite, and a report.pdf left
  // by an earlier test would change the numbers that later downloads get.
  fs::path fresh_folder(const std::string& name) const {
    const fs::path folder = home_.root() / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
  }

 private:
  testing::TempHome home_;
  // Initialised from home_, so it must stay declared after it.
  fs::path record_ = home_.root() / "handled";
};

// The engine's page, with every way out that a page has.
constexpr const char* kEnginePage = R"(<!doctype html><title>engine</title>
<script>window.marker = 'still the same document';</script>
<a id="link" href="https://example.com/help?topic=notes">help</a>
<a id="alias" href="http://localhost:47147/">the engine under another name</a>
<a id="blank" target="_blank" href="https://example.com/new-window">new window</a>
<a id="own-blank" target="_blank" href="/print">print view</a>
<a id="mail" href="mailto:support@example.com?subject=Notes">mail</a>
<a id="custom" href="quillory-notes:open/7">custom scheme</a>
<a id="report" href="/report">report</a>
<a id="dotfile" href="/dotfile">settings</a>
<form id="search" action="https://example.com/search"><input name="q" value="quillory notes"></form>
<input id="pick" type="file">)";

// Puts the window on the engine's page before each test. The desktop handler is shared by the
// suite, while the servers, the application and the window are new for each test. Tests act
// through scripts in the page and then look at what reached the handler, the log or the downloads
// folder.
class Navigation : public ::testing::Test {
 protected:
  // Runs before the first fixture object is built, which matters because the downloads_ member
  // already uses handler_ while it is being initialised.
  static void SetUpTestSuite() { handler_ = new StandInHandler(); }
  static void TearDownTestSuite() {
    delete handler_;
    handler_ = nullptr;
  }

  static shell::ShellConfig config(const fs::path& downloads) {
    shell::ShellConfig config = testing::test_shell_config();
    config.downloads = downloads;
    return config;
  }

  // All replies are registered before the window is sent to the engine, so no request can arrive
  // ahead of its answer.
  void SetUp() override {
    engine_.page("/", kEnginePage);
    engine_.page("/new", "<!doctype html><title>new</title>");
    // Two redirects that differ only in their target: /old stays within the engine's origin,
    // /go-out leads to the other server.
    engine_.reply("/old", {.status = 302, .headers = {{"Location", "/new"}}});
    engine_.reply("/go-out", {.status = 302, .headers = {{"Location", elsewhere_.url("/after-redirect")}}});
    // The attachment disposition makes this a download under the given name instead of a page to
    // show.
    engine_.reply("/report", {.content_type = "application/pdf",
                              .body = "%PDF-1.4 fixture",
                              .headers = {{"Content-Disposition", R"(attachment; filename="report.pdf")"}}});
    // The suggested name starts with a dot and would make a hidden file; the download test expects
    // it to be saved as "bashrc".
    engine_.reply("/dotfile", {.content_type = "text/plain",
                               .body = "set -o vi",
                               .headers = {{"Content-Disposition", R"(attachment; filename=".bashrc")"}}});
    elsewhere_.page("/elsewhere", "<!doctype html><title>elsewhere</title>");
    elsewhere_.page("/after-redirect", "<!doctype html><title>elsewhere</title>");

    ASSERT_TRUE(ensure_main_window(app_.handle(), "index.html"));
    view_ = app_.handle().window(kMainWindowLabel)->webview();
    ASSERT_TRUE(navigate_main_window(app_.handle(), engine_.url("/")));
    ASSERT_TRUE(testing::wait_until_loaded(view_, engine_.url("/")));
    // The handler's record also holds the addresses from earlier tests, so the count at this point
    // marks where this test's own begin.
    handled_before_ = handler_->handled().size();
  }

  // The added return gives the script a plain result, whatever its last statement yields.
  void run(const std::string& script) { page_value(view_, script + "; return true;"); }

  // The addresses handed to the desktop since the test began, once there are `count` of them.
  std::vector<std::string> wait_for_handed(std::size_t count) {
    std::vector<std::string> handed;
    testing::pump_until([&] {
      const auto all = handler_->handled();
      handed.assign(all.begin() + static_cast<std::ptrdiff_t>(handled_before_), all.end());
      return handed.size() >= count;
    });
    return handed;
  }

  void expect_engine_page_still_shown() {
    // A load turned away after it started is wound up first; the address shows its target until then.
    EXPECT_TRUE(testing::wait_until_loaded(view_, engine_.url("/")));
    EXPECT_EQ(webkit_web_view_get_uri(view_), engine_.url("/"));
    // The engine page's own script sets this value, so reading it back shows that this page is the
    // one in the window and that it still answers scripts.
    EXPECT_EQ(page_value(view_, "return window.marker;"), "still the same document");
  }

  static StandInHandler* handler_;
  fs::path downloads_ = handler_->fresh_folder("Downloads");
  // Takes the port on which the application expects the engine, so its pages count as the engine's
  // origin. elsewhere_ is a second server and plays a foreign site.
  PageServer engine_{api_bridge::ENGINE_PORT};
  PageServer elsewhere_;
  // Declared after downloads_, which its configuration reads, and after both servers, so that it
  // is destroyed while they still exist.
  shell::Application app_ = testing::start_test_application(config(downloads_));
  WebKitWebView* view_ = nullptr;
  std::size_t handled_before_ = 0;
};

StandInHandler* Navigation::handler_ = nullptr;

TEST_F(Navigation, EveryWayOutOfTheEnginesOriginGoesToTheUsersBrowserAndTheWindowStays) {
  const std::string elsewhere = elsewhere_.url("/elsewhere");
  // Pairs an action in the page with the exact address the desktop should receive. Some
  // expectations are easy to miss: localhost is another origin than the engine's address even on
  // the same port, a form's space arrives as a plus sign, and a new window goes to the browser
  // even when it would show the engine's own page.
  const struct {
    const char* way;
    std::string script;
    std::string handed;
  } cases[] = {
      {"a link to another site", "document.getElementById('link').click()", "https://example.com/help?topic=notes"},
      {"a link to the same host under another name", "document.getElementById('alias').click()",
       "http://localhost:47147/"},
      {"a script moving the window", "location.href = '" + elsewhere + "'", elsewhere},
      {"a form sent to another site", "document.getElementById('search').submit()",
       "https://example.com/search?q=quillory+notes"},
      {"the engine redirecting elsewhere", "location.href = '/go-out'", elsewhere_.url("/after-redirect")},
      {"a link with target=_blank", "document.getElementById('blank').click()", "https://example.com/new-window"},
      {"window.open", "window.open('https://example.com/popup')", "https://example.com/popup"},
      {"a new window on the engine's own page", "document.getElementById('own-blank').click()", engine_.url("/print")},
      {"a mail link", "document.getElementById('mail').click()", "mailto:support@example.com?subject=Notes"},
  };
  std::size_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    run(c.script);
    // Addresses pile up over the loop, so the third case waits for three and checks the last.
    // Demanding the exact number also catches an address that was handed over twice.
    const auto handed = wait_for_handed(++count);
    ASSERT_EQ(handed.size(), count);
    EXPECT_EQ(handed.back(), c.handed);
    expect_engine_page_still_shown();
  }
}

TEST_F(Navigation, OtherSchemesAreRefusedAndLogged) {
  testing::LogCapture log;
  // Each case has its own address in the message, so a record from an earlier case cannot satisfy
  // a later one. For the data: address only the beginning of the message is given.
  const struct {
    const char* script;
    const char* logged;
  } cases[] = {
      {"document.getElementById('custom').click()", "window main refused to open quillory-notes:open/7"},
      {"window.open('javascript:void(window.marker=1)')",
       "window main refused to open javascript:void(window.marker=1)"},
      {"window.open('file:///etc/passwd')", "window main refused to open file:///etc/passwd"},
      {"location.href = 'data:text/html,<p>not the engine'", "window main refused to open data:text/html,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    run(c.script);
    EXPECT_TRUE(testing::pump_until([&] { return !log.matching(c.logged).empty(); }, 10s));
    expect_engine_page_still_shown();
  }
  // That nothing happens cannot be waited for, so the loop runs a little longer to let a late
  // handover show up before the count is compared.
  testing::pump_for(300ms);
  EXPECT_EQ(handler_->handled().size(), handled_before_);
}

TEST_F(Navigation, RedirectsWithinTheEnginesOriginStillLoad) {
  // The engine answers with a 302 to /new. Since the target has the same origin, the window itself
  // must follow it and show the new title.
  run("location.href = '/old'");
  ASSERT_TRUE(testing::wait_until_loaded(view_, engine_.url("/new")));
  EXPECT_EQ(page_value(view_, "return document.title;"), "new");
}

TEST_F(Navigation, TheHistoryNeverLeadsBackToTheLauncherPage) {
  // The launcher page, shown until the engine's page replaced it, as at every start.
  const std::string launcher = shell::page_address(kLauncherPage);
  ASSERT_TRUE(navigate_main_window(app_.handle(), launcher));
  ASSERT_TRUE(testing::wait_until_loaded(view_, launcher));
  ASSERT_TRUE(navigate_main_window(app_.handle(), engine_.url("/")));
  ASSERT_TRUE(testing::wait_until_loaded(view_, engine_.url("/")));
  // Makes sure that there is a step back to refuse. With an empty history, going back would do
  // nothing and the checks below would have nothing to observe.
  ASSERT_TRUE(webkit_web_view_can_go_back(view_));

  testing::LogCapture log;
  const std::string stayed = "window main stayed on its page instead of going back or forward to " + launcher;
  // The page's own step back, and the webview's, which its keys and its menu's Back entry take.
  const std::pair<const char*, std::function<void()>> ways[] = {
      {"history.back()", [&] { run("history.back()"); }},
      {"the webview going back", [&] { webkit_web_view_go_back(view_); }},
  };
  for (const auto& [way, go_back] : ways) {
    SCOPED_TRACE(way);
    // Both ways log the same text, so a new refusal shows only as a rise over the count taken just
    // before.
    const std::size_t before = log.matching(stayed).size();
    go_back();
    EXPECT_TRUE(testing::pump_until([&] { return log.matching(stayed).size() > before; }, 10s));
    expect_engine_page_still_shown();
  }

  // Within the engine's pages the history works as the page expects.
  run("location.href = '/new'");
  ASSERT_TRUE(testing::wait_until_loaded(view_, engine_.url("/new")));
  webkit_web_view_go_back(view_);
  ASSERT_TRUE(testing::wait_until_loaded(view_, engine_.url("/")));
  // Waits for the document itself as well as the address, so that the next step back starts from a
  // page that is in place.
  ASSERT_TRUE(testing::wait_for_page(view_, "document.title === 'engine'"));
  webkit_web_view_go_back(view_);
  // The two ways above left one refusal each, so more than 2 means that this step was refused too.
  EXPECT_TRUE(testing::pump_until([&] { return log.matching(stayed).size() > 2; }, 10s));
  EXPECT_TRUE(testing::wait_until_loaded(view_, engine_.url("/")));
  EXPECT_EQ(webkit_web_view_get_uri(view_), engine_.url("/"));
  EXPECT_EQ(page_value(view_, "return document.title;"), "engine");
}

TEST_F(Navigation, TheContextMenuKeepsWhatActsOnThePageAndLeavesOutTheBrowsersControls) {
  // Builds a menu like the one WebKit would offer. NO_ACTION stands for a separator in the lists,
  // because it is also what a separator reports when the menu is read back.
  const auto menu_of = [](std::initializer_list<WebKitContextMenuAction> actions) {
    WebKitContextMenu* menu = webkit_context_menu_new();
    for (const auto action : actions) {
      webkit_context_menu_append(menu, action == WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION
                                           ? webkit_context_menu_item_new_separator()
                                           : webkit_context_menu_item_new_from_stock_action(action));
    }
    return shell::GObjectRef<WebKitContextMenu>(menu);
  };
  // Reads the menu as a list of actions in order, so that it can be compared with the expected
  // one, separators included.
  const auto offered = [](WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuAction> actions;
    for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
      actions.push_back(webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(item->data)));
    }
    return actions;
  };
  constexpr auto separator = WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION;
  // Separators must follow the items they divide. In the text field both outer groups disappear
  // and their separators go with them; in the link's menu, removing Reload leaves two separators
  // side by side, of which one remains.
  const struct {
    const char* where;
    std::initializer_list<WebKitContextMenuAction> menu;
    std::vector<WebKitContextMenuAction> kept;
  } cases[] = {
      {"a text field",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, separator, WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
        WEBKIT_CONTEXT_MENU_ACTION_PASTE, separator, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       {WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE}},
      {"a link",
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, separator,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, separator, WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL},
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, separator,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
      {"the page's background",
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_RELOAD},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const auto menu = menu_of(c.menu);
    gboolean shown_by_the_window = FALSE;
    // Emits the signal by hand, which needs neither a pointer nor a real menu on screen; no hit
    // test result is passed. The handler edits the menu in place, and a result of TRUE tells
    // WebKit not to show it.
    g_signal_emit_by_name(view_, "context-menu", menu.get(), nullptr, &shown_by_the_window);
    EXPECT_EQ(offered(menu.get()), c.kept);
    // With nothing left the menu does not open at all.
    EXPECT_EQ(shown_by_the_window != FALSE, c.kept.empty());
  }
}

TEST_F(Navigation, DownloadsLandInTheDownloadsFolderUnderTheSuggestedNameAndNeverOverwrite) {
  testing::write_file(downloads_ / "report.pdf", "an earlier report");
  // The order matters, because each download meets the files left by those before it: report.pdf
  // is planted, so the first becomes "report (1).pdf" and the second "report (2).pdf". The last
  // case has no server behind it; its name comes from the link's download attribute and its
  // content from a blob in the page.
  const struct {
    const char* script;
    const char* saved_as;
    const char* content;
  } cases[] = {
      {"document.getElementById('report').click()", "report (1).pdf", "%PDF-1.4 fixture"},
      {"document.getElementById('report').click()", "report (2).pdf", "%PDF-1.4 fixture"},
      {"document.getElementById('dotfile').click()", "bashrc", "set -o vi"},
      {"const a = document.createElement('a'); a.download = 'export.csv';"
       "a.href = URL.createObjectURL(new Blob(['title,words'])); a.click()",
       "export.csv", "title,words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved_as);
    run(c.script);
    // The file can exist before all of it has been written, so the wait also compares the content.
    EXPECT_TRUE(testing::pump_until(
        [&] { return fs::exists(downloads_ / c.saved_as) && testing::read_file(downloads_ / c.saved_as) == c.content; },
        15s));
  }
  EXPECT_EQ(testing::read_file(downloads_ / "report.pdf"), "an earlier report");
  expect_engine_page_still_shown();
}

TEST_F(Navigation, AFileInputOpensTheFileChooser) {
  const fs::path chosen = handler_->fresh_folder("to-upload") / "chosen.txt";
  testing::write_file(chosen, "upload me");
  run("document.getElementById('pick').click()");

  GtkWidget* chooser = nullptr;
  ASSERT_TRUE(testing::pump_until([&] {
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels) && chooser == nullptr; ++i) {
      // g_list_model_get_item returns a new reference, which the wrapper drops at the end of each
      // round. chooser is therefore a plain pointer that stays valid only while GTK keeps the
      // dialog open.
      const shell::GObjectRef<GtkWidget> window(static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i)));
      if (GTK_IS_FILE_CHOOSER(window.get())) chooser = window.get();
    }
    return chooser != nullptr;
  })) << "no file chooser opened";
  // The file chooser and dialog calls are deprecated in GTK 4, so the warnings are silenced for as
  // long as the test operates the dialog through them.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const shell::GObjectRef<GFile> file(g_file_new_for_path(chosen.c_str()));
  ASSERT_TRUE(gtk_file_chooser_set_file(GTK_FILE_CHOOSER(chooser), file.get(), nullptr));
  // The chooser reads the folder first and only then selects the file in it.
  ASSERT_TRUE(testing::pump_until(
      [&] {
        // Gives null while nothing is selected; the wait then simply tries again.
        const shell::GObjectRef<GFile> selected(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser)));
        if (!selected) return false;
        // The path is a copy owned by the caller, and null for a file without a local path, so it
        // is compared first and then freed in either case.
        char* path = g_file_get_path(selected.get());
        const bool ready = path != nullptr && chosen == path;
        g_free(path);
        return ready;
      },
      10s));
  // Has the same effect as pressing the dialog's accept button, and must come after the selection
  // is in place or no file would be passed on.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  G_GNUC_END_IGNORE_DEPRECATIONS

  ASSERT_TRUE(testing::wait_for_page(view_, "document.getElementById('pick').files.length === 1"));
  // A page sees only the file's name, not its folder, so the bare name is expected.
  EXPECT_EQ(page_value(view_, "return document.getElementById('pick').files[0].name;"), "chosen.txt");
  // text() returns a promise, hence the await. Reading the content shows that the page received
  // the file itself and not just its name.
  EXPECT_EQ(page_value(view_, "return await document.getElementById('pick').files[0].text();"), "upload me");
}

}  // namespace
}  // namespace quillory
