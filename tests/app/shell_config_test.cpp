/*
 * Checks which access the program's own policy gives to a page, judged by its address. A table of
 * addresses goes through judge_page(), and each must come out as local, remote or none.
 */
#include "app/shell_config.h"

#include <gtest/gtest.h>

#include "shell/page_access.h"

namespace quillory::shell {
namespace {

TEST(PageAccess, TheProgramGrantsItsOwnPagesAndTheEngineOriginOnly) {
  const AccessPolicy policy = command_access();
  const struct {
    const char* uri;
    PageAccess expected;
  } cases[] = {
      {"quillory://localhost/index.html", PageAccess::local},
      {"quillory://localhost/", PageAccess::local},
      {"http://127.0.0.1:47147/", PageAccess::remote},
      {"http://127.0.0.1:47147", PageAccess::remote},
      {"http://127.0.0.1:47147/deep/path?query=1#fragment", PageAccess::remote},
      {"http://127.0.0.1:47144/", PageAccess::none},  // the development port is another origin
      {"http://127.0.0.1/", PageAccess::none},
      {"https://127.0.0.1:47147/", PageAccess::none},
      {"http://localhost:47147/", PageAccess::none},
      {"http://127.0.0.2:47147/", PageAccess::none},
      {"http://127.0.0.1.example.com:47147/", PageAccess::none},
      {"quillory://elsewhere/index.html", PageAccess::none},
      {"about:blank", PageAccess::none},
      {"", PageAccess::none},
      {"file:///etc/passwd", PageAccess::none},
  };
  for (const auto& c : cases) EXPECT_EQ(judge_page(policy, c.uri), c.expected) << c.uri;
}

}  // namespace
}  // namespace quillory::shell
