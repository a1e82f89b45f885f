/*
 * Sends four addresses through send_away, one for each outcome, with an opener that records what
 * it is given. Only the hand_out verdict reaches the opener; refuse and stay just leave a log
 * record. The opener gets the address unaltered, while the log drops the query, which may carry
 * secrets.
 */
#include "shell/navigation_handoff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"

namespace quillory::shell {
namespace {

TEST(NavigationHandoff, AddressesSentAwayReachTheUsersProgramWholeAndAreLoggedWithoutTheirQuery) {
  testing::LogCapture log;
  std::vector<std::string> opened;
  const UriOpener opener = [&](const std::string& uri) -> Status {
    // Recorded before the failure is returned, so a failed attempt still appears in the list.
    opened.push_back(uri);
    if (uri.starts_with("mailto:")) return fail("no mail program is set up");
    return {};
  };

  send_away("main", "https://example.com/reset?token=secret", NavigationVerdict::hand_out, opener);
  send_away("main", "mailto:support@example.com?subject=Hi", NavigationVerdict::hand_out, opener);
  send_away("main", "javascript:alert(document.cookie)", NavigationVerdict::refuse, opener);
  send_away("main", "https://quillory.localhost/index.html?step=2", NavigationVerdict::stay, opener);

  EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/reset?token=secret",
                                              "mailto:support@example.com?subject=Hi"}));
  const auto records = log.records();
  // An assertion, because the indexing below would run past the end of a shorter list.
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].level, spdlog::level::info);
  // The "?token=secret" part is gone here although the opener received it.
  EXPECT_EQ(records[0].message, "window main handed https://example.com/reset to the desktop");
  EXPECT_EQ(records[1].level, spdlog::level::warn);
  EXPECT_EQ(records[1].message,
            "window main could not hand mailto:support@example.com to the desktop: no mail program is set up");
  EXPECT_EQ(records[2].level, spdlog::level::warn);
  EXPECT_EQ(records[2].message,
            "window main refused to open javascript:alert(document.cookie): only web and mail addresses are handed "
            "to other programs");
  // Staying on the page is an expected outcome and logs at info, whereas a refusal or a failed
  // opener logs a warning.
  EXPECT_EQ(records[3].level, spdlog::level::info);
  EXPECT_EQ(records[3].message,
            "window main stayed on its page instead of going back or forward to https://quillory.localhost/index.html");
}

}  // namespace
}  // namespace quillory::shell
