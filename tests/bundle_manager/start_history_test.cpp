#include "bundle_manager/start_history.h"

#include <gtest/gtest.h>

#include "bundle_manager/bundle_store.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quillory::bundle_manager {
namespace {

namespace fs = std::filesystem;

TEST(StartHistoryText, RoundTripsAndReadsMalformedPartsAsAbsent) {
  const StartHistory full{ActiveBundle{"1.0.0", "/data/bundles/v1.0.0"}, BundleBuild{"2.0.0", "ab12"},
                          BundleBuild{"1.5.0", "cd34"}};
  EXPECT_EQ(parse_start_history(render_start_history(full)), full);
  EXPECT_EQ(parse_start_history(render_start_history({})), StartHistory{});
  EXPECT_EQ(parse_start_history(R"({"failed":{"version":"2.0.0","sha256":"AB12"}})").failed,
            (BundleBuild{"2.0.0", "ab12"}));
  const char* malformed[] = {"", "[]", R"({"lastGood":{"version":"1"},"untried":{"version":2,"sha256":"x"}})",
                             R"({"failed":"2.0.0","failed":"2.0.0"})"};
  for (const char* text : malformed) EXPECT_EQ(parse_start_history(text), StartHistory{}) << text;
}

class StartHistoryTest : public ::testing::Test {
 protected:
  ActiveBundle bundle(const std::string& version) {
    const fs::path dir = home_.app_data() / "bundles" / ("v" + version);
    testing::write_file(dir / "server.js", "// engine\n");
    return {version, dir};
  }

  testing::TempHome home_;
  testing::LogCapture log_;
};

TEST_F(StartHistoryTest, AFailedStartGoesBackOnlyToAnotherBundleThatStartedWellAndIsStillThere) {
  const ActiveBundle one = bundle("1.0.0");
  const ActiveBundle two = bundle("2.0.0");
  ASSERT_TRUE(write_active(two.version, two.path));

  // Nothing has started well yet: nothing to go back to.
  EXPECT_EQ(roll_back_failed_start(two), std::nullopt);
  // A launcher from before this history: the bundle active until the installation counts as good.
  record_installed({"2.0.0", "AB12"}, one);
  EXPECT_EQ(read_start_history(), (StartHistory{one, BundleBuild{"2.0.0", "ab12"}, std::nullopt}));
  // The bundle that started well itself failing is no reason to go anywhere.
  EXPECT_EQ(roll_back_failed_start(one), std::nullopt);

  fs::rename(one.path, home_.root() / "gone");
  EXPECT_EQ(roll_back_failed_start(two), std::nullopt);
  EXPECT_EQ(read_active()->version, "2.0.0");
  fs::rename(home_.root() / "gone", one.path);

  EXPECT_EQ(roll_back_failed_start(two), one);
  EXPECT_EQ(read_active(), one);
  EXPECT_EQ(read_start_history(), (StartHistory{one, std::nullopt, BundleBuild{"2.0.0", "ab12"}}));
  EXPECT_TRUE(failed_before(read_start_history(), "2.0.0", "AB12"));
  EXPECT_FALSE(failed_before(read_start_history(), "2.0.0", "ab13"));
  EXPECT_EQ(fs::status(home_.app_data() / "start-history.json").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);

  // Once a build of that version starts well, it is no longer held against it.
  record_good_start(two);
  EXPECT_EQ(read_start_history(), (StartHistory{two, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace quillory::bundle_manager
