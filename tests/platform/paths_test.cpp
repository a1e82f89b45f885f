/*
 * Works out the application's data, web view and log directories from the environment variables
 * each call hands in, so the results do not depend on the account that runs the tests. An absolute
 * XDG base takes precedence; otherwise the path is built below HOME. Without a usable base the
 * functions return an error.
 */
#include "platform/paths.h"

#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quillory::paths {
namespace {

namespace fs = std::filesystem;
constexpr auto env = testing::fake_env;

TEST(AppDataDir, FollowsTheDataHomeRules) {
  EXPECT_EQ(app_data_dir(env({{"HOME", "/home/ann"}})).value(),
            fs::path("/home/ann/.local/share/dev.quillory.desktop"));
  EXPECT_EQ(app_data_dir(env({{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "/d"}})).value(),
            fs::path("/d/dev.quillory.desktop"));
  // A relative base is not a base at all.
  EXPECT_EQ(app_data_dir(env({{"HOME", "/home/ann"}, {"XDG_DATA_HOME", "d"}})).value(),
            fs::path("/home/ann/.local/share/dev.quillory.desktop"));
  // HOME is missing, empty or relative, and no XDG_DATA_HOME steps in. The three cases give the
  // same error, so a path relative to the working directory is not returned.
  for (const auto& vars : {std::map<std::string, std::string>{}, {{"HOME", ""}}, {{"HOME", "rel"}}}) {
    auto result = app_data_dir(env(vars));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Could not resolve app data directory");
  }
}

TEST(WebViewDataDir, LivesInTheDataHomeBesideTheBundles) {
  EXPECT_EQ(webview_data_dir(env({{"HOME", "/home/ann"}})).value(),
            fs::path("/home/ann/.local/share/dev.quillory.desktop/webview"));
  // The web view directory moves together with the data home.
  EXPECT_EQ(webview_data_dir(env({{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}})).value(),
            fs::path("/d/dev.quillory.desktop/webview"));
  EXPECT_FALSE(webview_data_dir(env({})).has_value());
}

TEST(LogDirectory, FollowsTheStateHomeOfTheUser) {
  EXPECT_EQ(log_directory(env({{"HOME", "/home/ann"}})).value(),
            fs::path("/home/ann/.local/state/dev.quillory.desktop/logs"));
  EXPECT_EQ(log_directory(env({{"HOME", "/h"}, {"XDG_STATE_HOME", "/s"}})).value(),
            fs::path("/s/dev.quillory.desktop/logs"));
  // A relative state home is ignored just as a relative data home is, and HOME decides.
  EXPECT_EQ(log_directory(env({{"HOME", "/h"}, {"XDG_STATE_HOME", "rel"}})).value(),
            fs::path("/h/.local/state/dev.quillory.desktop/logs"));
  EXPECT_FALSE(log_directory(env({})).has_value());
}

}  // namespace
}  // namespace quillory::paths
