// Choosing the Node.js runtime: beside the launcher, from PATH, or copied out of an application bundle.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "api_bridge/node_runtime.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quillory::api_bridge {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// Checks which Node.js path resolve_node_runtime picks for a given launcher path, with short text
// files standing in for runtimes. A file named node in the launcher's directory is used in place,
// unless that directory is an app bundle's Contents/MacOS; then it is copied to runtime/node under
// the app data folder and the copy is used. With no such file the answer is the bare name node,
// plus this warning. Each test builds its own TempHome first, because the app data folder depends
// on the environment.
constexpr const char* kFallbackWarning = "bundled Node.js runtime not found; falling back to `node` on PATH";

// The launcher file itself is never created in these tests; the lookup works from its path alone.
SupervisorSettings launched_from(const fs::path& executable) {
  SupervisorSettings settings;
  settings.launcher_executable = executable;
  return settings;
}

void write_executable(const fs::path& path, std::string_view content) {
  write_file(path, content);
  ::chmod(path.c_str(), 0755);
}

TEST(ResolveNodeRuntime, UsesTheRuntimeBesideTheLauncher) {
  testing::TempHome home;
  testing::LogCapture log;
  const fs::path dir = home.root() / "opt" / "quillory";
  write_executable(dir / "node", "runtime");

  EXPECT_EQ(resolve_node_runtime(launched_from(dir / "quillory")), dir / "node");
  EXPECT_TRUE(log.records().empty());
  // A runtime used in place must not leave an app data folder behind.
  EXPECT_FALSE(fs::exists(home.app_data()));
}

TEST(ResolveNodeRuntime, FollowsLinksToTheRuntime) {
  testing::TempHome home;
  const fs::path dir = home.root() / "opt";
  write_executable(home.root() / "real" / "node-20", "runtime");
  fs::create_directories(dir);
  fs::create_symlink(home.root() / "real" / "node-20", dir / "node");

  // The link's own path is returned, not its target node-20.
  EXPECT_EQ(resolve_node_runtime(launched_from(dir / "quillory")), dir / "node");
}

TEST(ResolveNodeRuntime, FallsBackToNodeOnPathWithAWarning) {
  testing::TempHome home;
  const fs::path dir = home.root() / "opt";
  fs::create_directories(dir / "node");  // a directory does not count

  // The first launcher has only a directory called node beside it; the second one's folder doesn't
  // exist at all.
  for (const fs::path& executable : {dir / "quillory", home.root() / "elsewhere" / "quillory"}) {
    // A fresh capture in each pass lets the check demand exactly one warning per call.
    testing::LogCapture log;
    EXPECT_EQ(resolve_node_runtime(launched_from(executable)), fs::path("node"));
    EXPECT_EQ(
        log.records(),
        (std::vector<testing::LogRecord>{{"quillory_desktop_lib::api_bridge", spdlog::level::warn, kFallbackWarning}}));
  }
}

// The blocks build on each other: each starts from the copy the previous one left, so their order
// matters.
TEST(ResolveNodeRuntime, CopiesARuntimeOutOfAnAppBundleOnlyWhenItsSizeChanged) {
  testing::TempHome home;
  const fs::path macos = home.root() / "Applications" / "Quillory.app" / "Contents" / "MacOS";
  write_executable(macos / "node", "runtime v20");
  const auto settings = launched_from(macos / "quillory");
  const fs::path copy = home.app_data() / "runtime" / "node";

  {
    testing::LogCapture log;
    EXPECT_EQ(resolve_node_runtime(settings), copy);
    EXPECT_EQ(read_file(copy), "runtime v20");
    EXPECT_FALSE(fs::exists(copy.parent_path() / "node.partial"));
    EXPECT_NE(fs::status(copy).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(log.matching("copied bundled Node out of the app bundle \u2192 " + copy.string()).size(), 1u);
  }
  {
    // Same size: taken as up to date, whatever its content.
    write_file(copy, "same size!!");
    // Both contents are 11 bytes long, so the call must neither rewrite the copy nor log anything.
    testing::LogCapture log;
    EXPECT_EQ(resolve_node_runtime(settings), copy);
    EXPECT_EQ(read_file(copy), "same size!!");
    EXPECT_TRUE(log.records().empty());
  }
  {
    // The source grows from 11 to 13 bytes, which is enough to replace the copy.
    write_executable(macos / "node", "runtime v22.1");
    EXPECT_EQ(resolve_node_runtime(settings), copy);
    EXPECT_EQ(read_file(copy), "runtime v22.1");
  }
  {
    // A missing copy is made again even though the source hasn't changed.
    fs::remove(copy);
    EXPECT_EQ(resolve_node_runtime(settings), copy);
    EXPECT_EQ(read_file(copy), "runtime v22.1");
  }
}

TEST(ResolveNodeRuntime, AppBundleRuleComparesNamesExactly) {
  struct Case {
    const char* what;
    fs::path below_root;
    bool copied;
  };
  const Case cases[] = {
      {"folder named exactly .app", ".app/Contents/MacOS", true},
      {"lower-case contents", "X.app/contents/MacOS", false},
      {"upper-case MACOS", "X.app/Contents/MACOS", false},
      {"not ending in .app", "X.apps/Contents/MacOS", false},
      {"no app folder", "Contents/MacOS", false},
  };
  for (const auto& c : cases) {
    testing::TempHome home;
    // The extra folder r gives the row without an app folder a known parent name that doesn't end
    // in .app.
    const fs::path dir = home.root() / "r" / c.below_root;
    write_executable(dir / "node", "runtime");
    const fs::path expected = c.copied ? home.app_data() / "runtime" / "node" : dir / "node";
    EXPECT_EQ(resolve_node_runtime(launched_from(dir / "quillory")), expected) << c.what;
  }
}

TEST(ResolveNodeRuntime, ReportsACopyThatCannotBeMade) {
  testing::TempHome home;
  const fs::path macos = home.root() / "X.app" / "Contents" / "MacOS";
  write_executable(macos / "node", "runtime");
  // A regular file at this path makes creating runtime below it fail, whatever the user's
  // permissions.
  write_file(home.app_data(), "a file where the data folder belongs");

  auto runtime = resolve_node_runtime(launched_from(macos / "quillory"));
  ASSERT_FALSE(runtime);
  EXPECT_TRUE(runtime.error().starts_with("create runtime dir: ")) << runtime.error();

  // Both variables have to go: without XDG_DATA_HOME the data folder can still be derived from
  // HOME. This comes last because the first half needs a folder that resolves but can't be
  // created.
  home.set_env("XDG_DATA_HOME", std::nullopt);
  home.set_env("HOME", std::nullopt);
  EXPECT_EQ(resolve_node_runtime(launched_from(macos / "quillory")),
            std::unexpected(std::string("Could not resolve app data directory")));
}

}  // namespace
}  // namespace quillory::api_bridge
