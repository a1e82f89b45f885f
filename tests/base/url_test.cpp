/*
 * Checks which host names count as loopback, both as plain text and as the URL parser returns
 * them.
 */
#include "base/url.h"

#include <gtest/gtest.h>

namespace quillory {
namespace {

TEST(LoopbackHost, OnlyThisMachinesOwnAddressesCount) {
  for (const std::string_view host : {"localhost", "127.0.0.1", "127.1.2.3", "127.255.255.255", "[::1]"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  // Names that merely begin like a loopback host must fail, as must 0.0.0.0.
  for (const std::string_view host :
       {"", "128.0.0.1", "127.0.0", "127.0.0.1.example.com", "127.0.0.256", "127.0.0.01.", "127..0.1",
        "localhost.example.com", "example.com", "[::2]", "0.0.0.0", "10.0.0.1"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
  // Hosts as the parser gives them.
  EXPECT_TRUE(is_loopback_host(parse_url("http://LOCALHOST:47147/").value().host));
  // The brackets of an IPv6 host are still there after parsing, so the check has to accept them.
  EXPECT_TRUE(is_loopback_host(parse_url("http://[::1]:47147/").value().host));
}

}  // namespace
}  // namespace quillory
