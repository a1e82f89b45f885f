/*
 * Runs the navigation rules on plain values, so no window or webview is needed. A navigation is
 * judged from four inputs together: the access policy, the page shown, the target and the cause.
 * The same target can therefore get different verdicts, as the launcher page does for a page, a
 * new window and the history. The other tests cover the context menu, the reading of schemes and
 * the form in which addresses are logged. Most are tables whose rows share no state, so a rule can
 * be added as one more row.
 */
#include "shell/navigation_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/page_access.h"

namespace quillory::shell {
namespace {

using enum NavigationCause;
using enum NavigationVerdict;

TEST(NavigationPolicy, TheWindowKeepsToItsOwnPagesAndSendsWebAndMailAddressesToTheDesktop) {
  // Dereferenced unchecked, so the literal must stay a bare origin with its port; without one the
  // parser returns no value.
  const AccessPolicy own_pages{.local_pages = true, .remote_origins = {*parse_remote_origin("http://127.0.0.1:47147")}};
  const std::string engine = "http://127.0.0.1:47147/";
  // The launcher page at the address this system's shell serves it under.
  const std::string launcher = std::string(kLocalScheme) + "://" + std::string(kLocalHost) + "/index.html";
  // The fields are filled by position: page shown, target, cause, verdict. An empty current
  // address stands for a window with no page yet, which is why the history may lead to the
  // launcher page from there but not from the engine.
  const struct {
    std::string current;
    std::string target;
    NavigationCause cause;
    NavigationVerdict expected;
  } cases[] = {
      {engine, "http://127.0.0.1:47147/notes/7?edit=1", page, load},
      {engine, launcher, page, load},
      {launcher, engine, page, load},
      {engine, "http://127.0.0.1:47147/login", redirect, load},
      {engine, "https://example.com/help", page, hand_out},
      {engine, "http://localhost:47147/", page, hand_out},  // the same server under another name
      {engine, "http://127.0.0.1:47144/", page, hand_out},
      {engine, "https://example.com/signed-in", redirect, hand_out},
      {engine, "mailto:support@example.com?subject=Hello", page, hand_out},
      {engine, "MAILTO:support@example.com", page, hand_out},
      {engine, "file:///etc/passwd", page, refuse},
      {engine, "javascript:alert(1)", page, refuse},
      {engine, "quillory-notes:open/7", page, refuse},
      {engine, "data:text/html,<h1>not the engine</h1>", page, refuse},
      {engine, "blob:http://127.0.0.1:47147/2f1c0a9e", page, refuse},
      {engine, "about:blank", page, refuse},
      {engine, "", page, refuse},
      // A second window never opens, not even on the window's own pages.
      {engine, "http://127.0.0.1:47147/print", new_window, hand_out},
      {engine, "https://example.com/", new_window, hand_out},
      {engine, "mailto:support@example.com", new_window, hand_out},
      {engine, launcher, new_window, refuse},
      {engine, "javascript:alert(1)", new_window, refuse},
      {engine, "about:blank", new_window, refuse},
      {engine, "file:///etc/passwd", new_window, refuse},
      // What the program itself asks for is loaded.
      {engine, "http://127.0.0.1:47144/", program, load},
      {"", launcher, program, load},
      // The history never leads between the launcher page and the engine's pages, either way; within
      // either kind of page, and out to other sites, it is judged as the page's own navigation.
      {engine, launcher, history, stay},
      {launcher, engine, history, stay},
      {"http://127.0.0.1:47147/notes/7", engine, history, load},
      {launcher, launcher + "#step", history, load},
      {engine, "https://example.com/help", history, hand_out},
      {engine, "file:///etc/passwd", history, refuse},
      {"", launcher, history, load},
      // A jump inside the document shown never leaves it, whichever page that is.
      {"http://127.0.0.1:47144/page", "http://127.0.0.1:47144/page#part", page, load},
      {"http://127.0.0.1:47144/page", "http://127.0.0.1:47144/other#part", page, hand_out},
  };
  // The message gives the cause as a number, because a scoped enumeration has no stream output of
  // its own. Target and page shown are printed too, since one target occurs in several rows.
  for (const auto& c : cases) {
    EXPECT_EQ(decide_navigation(own_pages, c.current, c.target, c.cause), c.expected)
        << c.target << " from " << c.current << " (cause " << static_cast<int>(c.cause) << ")";
  }
}

// The expected indices refer to the original menu and rise from the front, so a caller removing
// entries one by one has to start from the back. A separator stays only between two kept entries,
// and one of a run is enough. In the text field, 0, 1 and 6 are browser commands, which leaves
// separator 2 leading and 5 trailing. Between two kept entries, dropping reload at 2 puts
// separators 1 and 3 side by side, and the later one goes.
TEST(NavigationPolicy, TheContextMenuLosesTheBrowsersCommandsAndTheSeparatorsLeftStranded) {
  constexpr MenuEntry back{.command = BrowserCommand::go_back};
  constexpr MenuEntry reload{.command = BrowserCommand::reload};
  constexpr MenuEntry print{.command = BrowserCommand::print_page};
  constexpr MenuEntry inspect{.command = BrowserCommand::inspect};
  // An entry with neither a command nor the separator flag is one the policy keeps. Copy and paste
  // are equal values here, told apart by position alone.
  constexpr MenuEntry copy{};
  constexpr MenuEntry paste{};
  constexpr MenuEntry line{.separator = true};
  const struct {
    const char* menu;
    std::vector<MenuEntry> entries;
    std::vector<std::size_t> left_out;
  } cases[] = {
      {"the page's background", {back, reload, line, print}, {0, 1, 2, 3}},
      {"a text field", {back, reload, line, copy, paste, line, inspect}, {0, 1, 2, 5, 6}},
      {"a selection", {copy, line, line, paste}, {2}},
      {"between two kept entries", {copy, line, reload, line, paste}, {2, 3}},
      {"nothing to leave out", {copy, line, paste}, {}},
      {"an empty menu", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entries_left_out(c.entries), c.left_out) << c.menu;
  }
}

// A scheme comes back in lower case, so callers can compare it directly. It needs a colon with a
// name before it that starts with a letter: "1http:" starts with a digit and ":nothing" has no
// name, so both give an empty string.
TEST(NavigationPolicy, SchemesAreReadAsRfc3986DefinesThem) {
  EXPECT_EQ(scheme_of("HTTPS://example.com/"), "https");
  EXPECT_EQ(scheme_of("mailto:someone@example.com"), "mailto");
  EXPECT_EQ(scheme_of("web+notes:open"), "web+notes");
  EXPECT_EQ(scheme_of("blob:http://127.0.0.1:47147/x"), "blob");
  EXPECT_EQ(scheme_of("/relative/path"), "");
  EXPECT_EQ(scheme_of(":nothing"), "");
  EXPECT_EQ(scheme_of("1http://example.com/"), "");
  EXPECT_EQ(scheme_of("no scheme at all"), "");
}

TEST(NavigationPolicy, LoggedAddressesLeaveQueryAndFragmentOutAndStayShort) {
  EXPECT_EQ(loggable_address("https://example.com/reset?token=secret#step"), "https://example.com/reset");
  EXPECT_EQ(loggable_address("mailto:someone@example.com?body=private"), "mailto:someone@example.com");

  const std::string document = "data:text/plain," + std::string(5000, 'x');
  const std::string logged = loggable_address(document);
  // The limit counts the address without the ellipsis: 200 bytes are kept of the 5016, and the
  // mark comes on top.
  EXPECT_EQ(logged, document.substr(0, 200) + "…");

  // Cut where a two-byte character would be split: the whole character goes.
  const std::string wide = std::string(199, 'a') + "é";
  // The é fills bytes 200 and 201, so a plain cut at 200 would keep its first half and log invalid
  // UTF-8. The cut moves back to 199.
  EXPECT_EQ(loggable_address(wide + "tail"), std::string(199, 'a') + "…");
}

}  // namespace
}  // namespace quillory::shell
