#include "shell/navigation_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "app/shell_config.h"
#include "support/log_capture.h"

namespace quillory::shell {
namespace {

using enum NavigationCause;
using enum NavigationVerdict;

TEST(NavigationPolicy, TheWindowKeepsToItsOwnPagesAndSendsWebAndMailAddressesToTheDesktop) {
  const AccessPolicy own_pages = command_access();
  const std::string engine = "http://127.0.0.1:47147/";
  const struct {
    std::string current;
    std::string target;
    NavigationCause cause;
    NavigationVerdict expected;
  } cases[] = {
      {engine, "http://127.0.0.1:47147/notes/7?edit=1", page, load},
      {engine, "quillory://localhost/index.html", page, load},
      {"quillory://localhost/index.html", engine, page, load},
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
      {engine, "quillory://localhost/index.html", new_window, refuse},
      {engine, "javascript:alert(1)", new_window, refuse},
      {engine, "about:blank", new_window, refuse},
      {engine, "file:///etc/passwd", new_window, refuse},
      // What the program itself asks for is loaded.
      {engine, "http://127.0.0.1:47144/", program, load},
      {"", "quillory://localhost/index.html", program, load},
      // A jump inside the document shown never leaves it, whichever page that is.
      {"http://127.0.0.1:47144/page", "http://127.0.0.1:47144/page#part", page, load},
      {"http://127.0.0.1:47144/page", "http://127.0.0.1:47144/other#part", page, hand_out},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_navigation(own_pages, c.current, c.target, c.cause), c.expected)
        << c.target << " from " << c.current << " (cause " << static_cast<int>(c.cause) << ")";
  }
}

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
  EXPECT_EQ(logged, document.substr(0, 200) + "…");

  // Cut where a two-byte character would be split: the whole character goes.
  const std::string wide = std::string(199, 'a') + "é";
  EXPECT_EQ(loggable_address(wide + "tail"), std::string(199, 'a') + "…");
}

TEST(NavigationPolicy, AddressesSentAwayReachTheUsersProgramWholeAndAreLoggedWithoutTheirQuery) {
  testing::LogCapture log;
  std::vector<std::string> opened;
  const UriOpener opener = [&](const std::string& uri) -> Status {
    opened.push_back(uri);
    if (uri.starts_with("mailto:")) return fail("no mail program is set up");
    return {};
  };

  send_away("main", "https://example.com/reset?token=secret", NavigationVerdict::hand_out, opener);
  send_away("main", "mailto:support@example.com?subject=Hi", NavigationVerdict::hand_out, opener);
  send_away("main", "javascript:alert(document.cookie)", NavigationVerdict::refuse, opener);

  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/reset?token=secret",
                                              "mailto:support@example.com?subject=Hi"}));
  const auto records = log.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].level, spdlog::level::info);
  EXPECT_EQ(records[0].message, "window main handed https://example.com/reset to the desktop");
  EXPECT_EQ(records[1].level, spdlog::level::warn);
  EXPECT_EQ(records[1].message,
            "window main could not hand mailto:support@example.com to the desktop: no mail program is set up");
  EXPECT_EQ(records[2].level, spdlog::level::warn);
  EXPECT_EQ(records[2].message,
            "window main refused to open javascript:alert(document.cookie): only web and mail addresses are handed "
            "to other programs");
}

}  // namespace
}  // namespace quillory::shell
