/*
 * Checks which pages a policy gives access to, and how addresses are parsed and reduced to the
 * origins such decisions rest on.
 */
#include "shell/page_access.h"

#include <gtest/gtest.h>

namespace quillory::shell {
namespace {

// The address is the shell's own page, so the switch alone decides the result.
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
  // The port has to be written out; a lone trailing slash is accepted, but a path is not.
  EXPECT_FALSE(parse_remote_origin("http://127.0.0.1"));
  EXPECT_FALSE(parse_remote_origin("http://127.0.0.1:47147/app"));
  EXPECT_FALSE(parse_remote_origin("not a url"));
}

TEST(PageAccess, OriginsReadAsThePageSeesThem) {
  EXPECT_EQ(origin_of("quillory://localhost/index.html"), "quillory://localhost");
  EXPECT_EQ(origin_of("http://127.0.0.1:47147/a/b?c#d"), "http://127.0.0.1:47147");
  // Port 80 is the default for http and drops out of the origin.
  EXPECT_EQ(origin_of("http://127.0.0.1:80/"), "http://127.0.0.1");
  EXPECT_EQ(origin_of("about:blank"), "");
}

}  // namespace
}  // namespace quillory::shell
