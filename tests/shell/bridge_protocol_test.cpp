#include "shell/bridge_protocol.h"

#include <gtest/gtest.h>

namespace quillory::shell {
namespace {

TEST(BridgeProtocol, ReadsCallsAndRejectsMalformedOnes) {
  auto call = parse_bridge_call(R"({"id":3,"cmd":"launcher_status","args":null})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "launcher_status");
  EXPECT_TRUE(call->args.is_null());

  call = parse_bridge_call(R"({"id":4,"cmd":"event_listen","args":{"event":"launcher://status"}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->args["event"], "launcher://status");

  for (const char* bad : {"", "[]", "{}", R"({"cmd":""})", R"({"cmd":7})", R"({"cmd":"x","args":[1]})",
                          R"({"cmd":"a","cmd":"b"})"}) {
    auto rejected = parse_bridge_call(bad);
    ASSERT_FALSE(rejected) << bad;
    EXPECT_TRUE(rejected.error().starts_with("malformed command message")) << rejected.error();
  }
}

TEST(BridgeProtocol, AnswersAndEventsAreJsonTextEvenForHostileText) {
  EXPECT_EQ(encode_success(nullptr), R"({"ok":true,"value":null})");
  EXPECT_EQ(encode_failure("unknown command: x"), R"({"ok":false,"error":"unknown command: x"})");

  nlohmann::ordered_json payload;
  payload["seq"] = 2;
  payload["detail"] = "</script><script>alert(1)</script>\"\n";
  const std::string event = encode_event("launcher://status", payload);
  EXPECT_EQ(event, R"({"event":"launcher://status","payload":{"seq":2,"detail":"</script><script>alert(1)</script>\"\n"}})");
  EXPECT_EQ(nlohmann::json::parse(event)["payload"]["detail"], payload["detail"]);

  // Bytes that are not UTF-8 are replaced instead of failing the message.
  payload["detail"] = std::string("bad \xff byte");
  EXPECT_NE(encode_event("e", payload).find("bad \xEF\xBF\xBD byte"), std::string::npos);
}

TEST(BridgeProtocol, EventNamesAreShortIdentifiers) {
  for (const char* good : {"launcher://status", "a", "my-event_2", "x/y:z"}) EXPECT_TRUE(is_valid_event_name(good)) << good;
  for (const char* bad : {"", "with space", "quote'", "semi;colon", "new\nline"}) {
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  }
  EXPECT_FALSE(is_valid_event_name(std::string(257, 'a')));
}

}  // namespace
}  // namespace quillory::shell
