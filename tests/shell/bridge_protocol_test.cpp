/*
 * Pins the JSON text that crosses between page and application: calls are parsed inbound, and
 * answers and events are encoded outbound. On the channel that text is wrapped once more, with the
 * call's id to pair an answer with its call, or with an origin for an event. Most checks parse the
 * result back or compare it exactly, since the page depends on the precise form.
 */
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

  // These cover text that is not JSON, values that are not an object, a missing, empty or
  // non-string cmd, and args given as an array. The last one repeats a key, which nlohmann's plain
  // parse would accept.
  for (const char* bad :
       {"", "[]", "{}", R"({"cmd":""})", R"({"cmd":7})", R"({"cmd":"x","args":[1]})", R"({"cmd":"a","cmd":"b"})"}) {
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
  EXPECT_EQ(event,
            R"({"event":"launcher://status","payload":{"seq":2,"detail":"</script><script>alert(1)</script>\"\n"}})");
  // Parsing back proves that the quote and the newline were escaped without changing the payload.
  EXPECT_EQ(nlohmann::json::parse(event)["payload"]["detail"], payload["detail"]);

  // Bytes that are not UTF-8 are replaced instead of failing the message.
  payload["detail"] = std::string("bad \xff byte");
  EXPECT_NE(encode_event("e", payload).find("bad \xEF\xBF\xBD byte"), std::string::npos);
}

TEST(BridgeProtocol, ChannelMessagesCarryTheCallsIdAndTheAnswerAsText) {
  // The WebView2 channel: answers go back as messages of their own, paired with the call by its id.
  EXPECT_EQ(bridge_call_id(R"({"id":7,"cmd":"app_name"})"), nlohmann::json(7));
  // parse_bridge_call rejects an empty cmd, yet the id is still readable, so the refusal can reach
  // its caller.
  EXPECT_EQ(bridge_call_id(R"({"id":"a","cmd":""})"), nlohmann::json("a"));  // answered, with a refusal
  // Without exactly one id in an object there is no call to pair an answer with.
  for (const char* nobody : {"", "7", "[1]", R"({"cmd":"app_name"})", R"({"id":1,"id":2})"}) {
    EXPECT_FALSE(bridge_call_id(nobody)) << nobody;
  }

  const std::string answer = encode_failure("x is not allowed on this page (http://127.0.0.1:47144)");
  const auto reply = nlohmann::json::parse(encode_channel_reply(7, answer));
  EXPECT_EQ(reply["kind"], "reply");
  EXPECT_EQ(reply["id"], 7);
  // The answer travels as a string inside the reply, not as a nested object, so the receiver
  // parses twice.
  EXPECT_EQ(reply["answer"], answer);

  const std::string event = encode_event("launcher://status", {{"detail", "</script>\"\u2028"}});
  const auto message = nlohmann::json::parse(encode_channel_event(event, "http://127.0.0.1:47147"));
  EXPECT_EQ(message["kind"], "event");
  EXPECT_EQ(message["detail"], event);
  EXPECT_EQ(message["origin"], "http://127.0.0.1:47147");
}

TEST(BridgeProtocol, EventNamesAreShortIdentifiers) {
  for (const char* good : {"launcher://status", "a", "my-event_2", "x/y:z"})
    EXPECT_TRUE(is_valid_event_name(good)) << good;
  for (const char* bad : {"", "with space", "quote'", "semi;colon", "new\nline"}) {
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  }
  // Length is bounded as well: these 257 characters would each be valid in a shorter name.
  EXPECT_FALSE(is_valid_event_name(std::string(257, 'a')));
}

}  // namespace
}  // namespace quillory::shell
