#include "shell/page_access.h"

#include <gtest/gtest.h>

#include "app/shell_config.h"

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

TEST(PageAccess, LocalPagesCanBeWithheld) {
  const AccessPolicy policy{.local_pages = false, .remote_origins = {}};
  EXPECT_EQ(judge_page(policy, "quillory://localhost/index.html"), PageAccess::none);
}

TEST(PageAccess, RemoteOriginsAreBareOriginsWithAPort) {
  const auto engine = parse_remote_origin("http://127.0.0.1:47147");
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->scheme, "http");
  EXPECT_EQ(engine->host, "127.0.0.1");
  EXPECT_EQ(engine->port, 47147);
  EXPECT_TRUE(parse_remote_origin("http://127.0.0.1:47147/"));
  EXPECT_FALSE(parse_remote_origin("http://127.0.0.1"));
  EXPECT_FALSE(parse_remote_origin("http://127.0.0.1:47147/app"));
  EXPECT_FALSE(parse_remote_origin("not a url"));
}

TEST(PageAccess, OriginsReadAsThePageSeesThem) {
  EXPECT_EQ(origin_of("quillory://localhost/index.html"), "quillory://localhost");
  EXPECT_EQ(origin_of("http://127.0.0.1:47147/a/b?c#d"), "http://127.0.0.1:47147");
  EXPECT_EQ(origin_of("http://127.0.0.1:80/"), "http://127.0.0.1");
  EXPECT_EQ(origin_of("about:blank"), "");
}

}  // namespace
}  // namespace quillory::shell
