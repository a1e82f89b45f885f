// The program as a package installs it: launcher and Node.js runtime side by side in a private folder,
// a link on PATH, the desktop entry and icons. The installed launcher must run the runtime beside itself.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bundle_manager/bundle_store.h"
#include "support/engine_port.h"
#include "support/launcher_process.h"
#include "support/temp_home.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LauncherProcess;

// Follows links, so a link to an executable file passes as well. The file type is tested because
// X_OK alone also succeeds for a folder that can be searched.
bool is_executable_file(const fs::path& path) { return fs::is_regular_file(path) && ::access(path.c_str(), X_OK) == 0; }

// Installs the finished build into a new temporary prefix before each test, so neither test sees
// the other's files. A failed install is a fatal failure in SetUp, and the test body then does not
// run.
class InstalledLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    // The output goes to a file so that a failed install can show it in the assertion. The paths
    // stand in single quotes for the shell, so they must not contain one themselves.
    const std::string command =
        fmt::format("'{}' --install '{}' --prefix '{}' > '{}' 2>&1", QUILLORY_CMAKE, QUILLORY_BUILD_DIR,
                    prefix().string(), (home_.root() / "install.out").string());
    ASSERT_EQ(std::system(command.c_str()), 0) << testing::read_file(home_.root() / "install.out");
  }

  fs::path prefix() const { return home_.root() / "prefix"; }
  fs::path private_dir() const { return prefix() / "lib" / "quillory"; }

  testing::TempHome home_;
};

TEST_F(InstalledLayout, PlacesTheLauncherBesideItsRuntimeWithALinkDesktopEntryAndIcons) {
  EXPECT_TRUE(is_executable_file(private_dir() / "quillory"));
  EXPECT_TRUE(is_executable_file(private_dir() / "node"));
  EXPECT_TRUE(fs::is_symlink(prefix() / "bin" / "quillory"));
  // Both sides are resolved, so the link may be relative or absolute as long as it ends at the
  // same file.
  EXPECT_EQ(fs::canonical(prefix() / "bin" / "quillory"), fs::canonical(private_dir() / "quillory"));
  EXPECT_FALSE(fs::exists(prefix() / "bin" / "node")) << "the runtime must not shadow the user's own node";

  const std::string entry = testing::read_file(prefix() / "share/applications/dev.quillory.desktop.desktop");
  EXPECT_NE(entry.find("Exec=quillory"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Icon=dev.quillory.desktop"), std::string::npos) << entry;
  for (const char* size : {"32x32", "48x48", "128x128", "256x256"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix() / "share/icons/hicolor" / size / "apps/dev.quillory.desktop.png")) << size;
  }
  for (const char* file : {"share/icons/hicolor/scalable/apps/dev.quillory.desktop.svg",
                           "share/metainfo/dev.quillory.desktop.metainfo.xml", "share/man/man1/quillory.1.gz",
                           "share/doc/quillory-desktop/copyright", "share/doc/quillory-desktop/changelog.Debian.gz"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix() / file)) << file;
  }
  // The runtime is redistributed, so its licence goes along.
  EXPECT_NE(testing::read_file(prefix() / "share/doc/quillory-desktop/copyright")
                .find("\nLicense: Node.js\n Node.js is licensed"),
            std::string::npos);
}

TEST_F(InstalledLayout, InstalledLauncherRunsTheDemoEngineWithTheRuntimeBesideIt) {
  // If the engine's port is already taken, the outcome would depend on another process, so the
  // test is skipped with the reason.
  if (auto busy = testing::engine_port_in_use()) GTEST_SKIP() << *busy;
  // The demo engine, installed as bundle 1.0.0 (the version its package declares).
  const fs::path bundle = home_.app_data() / "bundles" / "v1.0.0";
  // The folder is made first, so the recursive copy puts the engine's contents directly into
  // v1.0.0.
  fs::create_directories(bundle);
  fs::copy(QUILLORY_DEMO_ENGINE, bundle, fs::copy_options::recursive);
  ASSERT_TRUE(bundle_manager::write_active("1.0.0", bundle));

  // Started through the link on PATH, as a desktop entry would start it.
  LauncherProcess program(prefix() / "bin" / "quillory", home_.root() / "launcher.out");
  // Waits for success or failure, whichever is printed first, so a failed start does not use up
  // the full 120 seconds. The next check tells the two apart.
  ASSERT_TRUE(program.wait_for_any_output({"window main shows http://127.0.0.1:47147/", "startup failed: "}, 120s))
      << program.output();
  EXPECT_TRUE(program.lines_with("startup failed: ").empty()) << program.output();

  const std::string node = (private_dir() / "node").string();
  // The full path shows that the runtime beside the launcher was started and not some other node.
  // The space after it rules out a longer file name, and the count of one rules out a second
  // start.
  EXPECT_EQ(program.lines_with(fmt::format("starting Quillory server v1.0.0: {} ", node)).size(), 1u)
      << program.output();
  EXPECT_TRUE(program.lines_with("bundled Node.js runtime not found").empty()) << program.output();

  // Closing the window must end the program by itself with status 0, within 60 seconds.
  ASSERT_TRUE(testing::close_window_of(program.pid())) << program.output();
  EXPECT_EQ(program.wait_for_exit(60s), 0) << program.output();
}

}  // namespace
}  // namespace quillory
