/*
 * Exercises the store of unpacked engine bundles and the active.json pointer that names the one in
 * use. Writing records a version and path, reading gives them back only if the bundle has a usable
 * server.js, and pruning clears the store around the bundle it is given. The tests work on real
 * files in a temporary home and capture the log, because what is left on disk and what is logged
 * are both part of the behaviour.
 */
#include "bundle_manager/bundle_store.h"

#include <sys/stat.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quillory::bundle_manager {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;
using testing::TempHome;
using ::testing::UnorderedElementsAre;
using testing::write_file;

TEST(ActivePointerText, ReadsObjectsWithStringVersionAndPathOnly) {
  // Key order and unknown keys do not matter, as long as both values are strings.
  EXPECT_EQ(parse_active_pointer(R"({"version":"1.2.0","path":"/b/v1.2.0"})"), (ActiveBundle{"1.2.0", "/b/v1.2.0"}));
  EXPECT_EQ(parse_active_pointer(R"({"path":"/p","version":"1","notes":{"x":[1,2]}})"), (ActiveBundle{"1", "/p"}));
  // A repeated key makes the whole text invalid instead of letting the first or last value win.
  // The last two cases are a cut-off object and an empty file.
  const char* invalid[] = {
      R"({"version":1,"path":"/p"})",
      R"({"version":"1","path":null})",
      R"({"version":"1"})",
      R"({"version":"1","path":"/p","version":"2"})",
      R"(["1","/p"])",
      R"({"version":"1","path":"/p")",
      "",
  };
  for (const char* text : invalid) EXPECT_EQ(parse_active_pointer(text), std::nullopt) << text;
}

class BundleStoreTest : public ::testing::Test {
 protected:
  fs::path store() const { return home_.app_data() / "bundles"; }
  // Writes a server.js as well, since a folder without one is not accepted by read_active.
  fs::path make_bundle(const std::string& name) {
    write_file(store() / name / "server.js", "// engine\n");
    return store() / name;
  }

  TempHome home_;
  LogCapture logs_;
};

TEST_F(BundleStoreTest, WrittenPointerIsFourLinesAndReadsBack) {
  const fs::path bundle = make_bundle("v1.2.0");
  ASSERT_TRUE(write_active("1.2.0", bundle).has_value());

  const std::string text = read_file(home_.app_data() / "active.json");
  // The exact text is compared, with its indentation and final newline.
  EXPECT_EQ(text, "{\n  \"version\": \"1.2.0\",\n  \"path\": \"" + bundle.string() + "\"\n}\n");
  EXPECT_EQ(read_active(), (ActiveBundle{"1.2.0", bundle}));
  // Nothing but the pointer is left beside it: the temporary file was renamed into place.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(home_.app_data())) names.push_back(entry.path().filename());
  EXPECT_THAT(names, UnorderedElementsAre("active.json", "bundles"));
}

TEST_F(BundleStoreTest, DataFolderAndPointerAreTheUsersAlone) {
  ::umask(022);  // what a desktop session usually has: without our own modes, others could read
  // This bundle is never created: write_active records the path without looking at it.
  const fs::path bundle = home_.root() / "v1.2.0";
  // Removing the data home makes write_active create both levels, so the modes checked below are
  // those it gives to new folders.
  fs::remove_all(home_.data_home());
  ASSERT_TRUE(write_active("1.2.0", bundle).has_value());
  ASSERT_TRUE(bundles_dir().has_value());
  EXPECT_EQ(fs::status(home_.data_home()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(home_.app_data()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(store()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(home_.app_data() / "active.json").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // A folder an earlier launcher left open to others is closed; what is not ours to decide stays.
  fs::permissions(home_.app_data(), fs::perms(0755));
  // The data home is shared with other programs, so once it exists its mode is kept; only the
  // application's own folder is closed again.
  fs::permissions(home_.data_home(), fs::perms(0755));
  ASSERT_TRUE(write_active("1.2.0", bundle).has_value());
  EXPECT_EQ(fs::status(home_.app_data()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(home_.data_home()).permissions(), fs::perms(0755));
}

TEST_F(BundleStoreTest, PointerIsReplacedNotAppended) {
  // The longer text goes first, so that a write over the old file without cutting it would leave a
  // tail and break the JSON.
  ASSERT_TRUE(write_active("1.0.0-a-much-longer-version-text", make_bundle("v1.0.0-a-much-longer-version-text")));
  ASSERT_TRUE(write_active("1.1.0", make_bundle("v1.1.0")));
  EXPECT_EQ(read_active(), (ActiveBundle{"1.1.0", store() / "v1.1.0"}));
}

TEST_F(BundleStoreTest, PointerToABundleWithoutARegularServerScriptIsIgnoredWithAWarning) {
  fs::create_directories(store() / "v2.0.0" / "server.js");  // a directory, not a file
  // Writing succeeds for the unusable bundle; the check is made on reading.
  ASSERT_TRUE(write_active("2.0.0", store() / "v2.0.0"));
  EXPECT_EQ(read_active(), std::nullopt);
  ASSERT_EQ(logs_.records().size(), 1u);
  EXPECT_EQ(logs_.records()[0].level, spdlog::level::warn);
  EXPECT_EQ(logs_.records()[0].target, "quillory_desktop_lib::bundle_manager");
  EXPECT_EQ(logs_.records()[0].message,
            "cached bundle has no server.js (" + (store() / "v2.0.0").string() + "); ignoring active pointer");
  EXPECT_TRUE(fs::exists(home_.app_data() / "active.json"));  // left as it was
}

// A missing pointer and an unreadable one are both quiet, unlike a well-formed pointer to a broken
// bundle, which gives a warning.
TEST_F(BundleStoreTest, MissingOrInvalidPointerGivesNoBundleAndNoLog) {
  EXPECT_EQ(read_active(), std::nullopt);
  write_file(home_.app_data() / "active.json", R"({"version": 3, "path": "/x"})");
  EXPECT_EQ(read_active(), std::nullopt);
  EXPECT_TRUE(logs_.records().empty());
}

TEST_F(BundleStoreTest, PointerThroughALinkedServerScriptIsUsable) {
  const fs::path bundle = store() / "v3.0.0";
  fs::create_directories(bundle);
  write_file(home_.root() / "elsewhere.js", "// engine\n");
  // The check follows links, so a link to a regular file counts as one.
  fs::create_symlink(home_.root() / "elsewhere.js", bundle / "server.js");
  ASSERT_TRUE(write_active("3.0.0", bundle));
  EXPECT_EQ(read_active(), (ActiveBundle{"3.0.0", bundle}));
}

TEST_F(BundleStoreTest, WritingFailsWithTheDataDirLabelWhenTheFolderCannotBeMade) {
  // A regular file in the folder's place makes creating it fail even for a user with full rights.
  write_file(home_.data_home(), "a file where the folder should be");
  const auto result = write_active("1.0.0", "/x");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("create data dir: ")) << result.error();
  // The first 19 characters are just the label; the system's own text comes after it.
  EXPECT_EQ(bundles_dir().error().substr(0, 19), "create bundles dir:");
}

TEST_F(BundleStoreTest, PruningRemovesOldVersionsAndStagingOnly) {
  make_bundle("v1.0.0");
  const fs::path active = make_bundle("v1.1.0");
  fs::create_directories(store() / "staging" / "half");
  fs::create_directories(store() / "notes");
  // Starts with v but is a file, so it shows that the first letter alone does not get an entry
  // pruned.
  write_file(store() / "vault.txt", "keep me");

  prune_old_bundles({"1.1.0", active});

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(store())) left.push_back(entry.path().filename());
  EXPECT_THAT(left, UnorderedElementsAre("v1.1.0", "notes", "vault.txt"));
  // Compared without order because a directory is listed in no fixed order.
  EXPECT_THAT(logs_.records(),
              UnorderedElementsAre(testing::LogRecord{"quillory_desktop_lib::bundle_manager", spdlog::level::info,
                                                      "pruned old bundle " + (store() / "v1.0.0").string()},
                                   testing::LogRecord{"quillory_desktop_lib::bundle_manager", spdlog::level::info,
                                                      "pruned old bundle " + (store() / "staging").string()}));
}

TEST_F(BundleStoreTest, PruningKeepsTheRunningBundleWhenThePointersPathIsNotInCleanForm) {
  // With these endings the last component of the path is empty or a dot, so comparing it as it
  // stands with the entry names would match nothing and the running bundle would be removed.
  for (const std::string tail : {"/", "/.", "//./", "/./."}) {
    // Made again in each round, since the round before pruned it.
    make_bundle("v1.0.0");
    const fs::path running = make_bundle("v1.1.0");
    const fs::path pointer = running.string() + tail;
    ASSERT_TRUE(has_server_script(pointer)) << tail;  // read_active accepts such a pointer

    prune_old_bundles({"1.1.0", pointer});
    EXPECT_TRUE(has_server_script(running)) << tail;
    EXPECT_FALSE(fs::exists(store() / "v1.0.0")) << tail;
  }
}

TEST_F(BundleStoreTest, PruningSkipsAnEntryWhoseTypeCannotBeReadAndGoesOn) {
  make_bundle("v1.0.0");
  make_bundle("v0.8.0");
  const fs::path running = make_bundle("v1.1.0");
  // There are old bundles on both sides of the link by name. Both must go whatever the listing
  // order, which shows that the failure neither stops the loop nor removes the link.
  fs::create_symlink("v0.9.0-loop", store() / "v0.9.0-loop");  // following it fails: a link to itself
  prune_old_bundles({"1.1.0", running});
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(store())) left.push_back(entry.path().filename());
  EXPECT_THAT(left, UnorderedElementsAre("v0.9.0-loop", "v1.1.0"));
}

TEST_F(BundleStoreTest, PruningForABundleOutsideTheStoreKeepsOnlyTheSameName) {
  make_bundle("v1.0.0");
  make_bundle("v2.0.0");
  fs::create_directories(store() / "staging");
  // The active path lies elsewhere, so the entry in the store is kept for its name alone; v1.0.0
  // and staging still go.
  prune_old_bundles({"2.0.0", home_.root() / "elsewhere" / "v2.0.0"});
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(store())) left.push_back(entry.path().filename());
  EXPECT_THAT(left, UnorderedElementsAre("v2.0.0"));
}

TEST_F(BundleStoreTest, PruningCreatesAMissingStoreAndLeavesItEmpty) {
  // The bundle need not exist, and a store just created has nothing to prune or log.
  prune_old_bundles({"1.0.0", "/nowhere/v1.0.0"});
  ASSERT_TRUE(fs::is_directory(store()));
  EXPECT_TRUE(fs::is_empty(store()));
  EXPECT_TRUE(logs_.records().empty());
}

}  // namespace
}  // namespace quillory::bundle_manager
