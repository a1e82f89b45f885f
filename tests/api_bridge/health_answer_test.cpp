// Reading the engine's /api/health answer.

#include <gtest/gtest.h>

#include "api_bridge/health_answer.h"

namespace quillory::api_bridge {
namespace {

// Feeds literal response bodies to the health parser and checks which ones count as the expected
// engine. A table drives health_answer_matches with version 1.4.0: app and version must both match
// exactly, unknown keys are tolerated, and a repeated known key spoils the answer. A record may
// also arrive as an array holding its fields in order, app before bundleVersion. The second test
// goes one step down to read_health_envelope, where an answer that was read but doesn't match
// differs from one that couldn't be read.
TEST(HealthAnswer, AcceptsOnlyQuilloryOfTheExpectedBundle) {
  struct Case {
    const char* what;
    const char* body;
    bool accepted;
  };
  const Case cases[] = {
      {"plain answer", R"({"data":{"app":"quillory","bundleVersion":"1.4.0"}})", true},
      {"extra keys at both levels",
       R"({"ok":true,"data":{"uptime":3,"app":"quillory","bundleVersion":"1.4.0","x":null}})", true},
      {"envelope as an array", R"([{"app":"quillory","bundleVersion":"1.4.0"}])", true},
      {"health as an array", R"({"data":["quillory","1.4.0"]})", true},
      {"both as arrays", R"([["quillory","1.4.0"]])", true},
      {"another app", R"({"data":{"app":"quillory-admin","bundleVersion":"1.4.0"}})", false},
      {"app in other case", R"({"data":{"app":"Quillory","bundleVersion":"1.4.0"}})", false},
      {"app with a space", R"({"data":{"app":" quillory","bundleVersion":"1.4.0"}})", false},
      {"another bundle", R"({"data":{"app":"quillory","bundleVersion":"1.4.1"}})", false},
      {"version with a trailing space", R"({"data":{"app":"quillory","bundleVersion":"1.4.0 "}})", false},
      {"version missing", R"({"data":{"app":"quillory"}})", false},
      {"version null", R"({"data":{"app":"quillory","bundleVersion":null}})", false},
      {"version a number", R"({"data":{"app":"quillory","bundleVersion":140}})", false},
      {"app missing", R"({"data":{"bundleVersion":"1.4.0"}})", false},
      {"app not a string", R"({"data":{"app":["quillory"],"bundleVersion":"1.4.0"}})", false},
      {"duplicate app", R"({"data":{"app":"quillory","app":"quillory","bundleVersion":"1.4.0"}})", false},
      {"duplicate data", R"({"data":{"app":"quillory","bundleVersion":"1.4.0"},"data":{}})", false},
      {"data missing", R"({"app":"quillory","bundleVersion":"1.4.0"})", false},
      {"data not a record", R"({"data":"quillory"})", false},
      {"array of the wrong length", R"({"data":["quillory"]})", false},
      {"envelope array of the wrong length", R"([{"app":"quillory","bundleVersion":"1.4.0"},1])", false},
      {"not JSON", "<html>ok</html>", false},
      {"empty", "", false},
  };
  // A mismatch prints its row's label and the loop goes on, so one wrong row doesn't hide the
  // others.
  for (const auto& c : cases) {
    EXPECT_EQ(health_answer_matches(c.body, "1.4.0"), c.accepted) << c.what;
  }
}

// The matcher gives a plain false for a null version and for broken JSON alike, so only the parsed
// record can show the difference.
TEST(HealthAnswer, ReadsNullVersionAsMissingRatherThanUnreadable) {
  auto health = read_health_envelope(R"({"data":{"app":"other","bundleVersion":null}})");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->app, "other");
  EXPECT_EQ(health->bundle_version, std::nullopt);
}

}  // namespace
}  // namespace quillory::api_bridge
