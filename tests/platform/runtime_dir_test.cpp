/*
 * Checks how the directory for runtime files is chosen: an absolute XDG_RUNTIME_DIR is returned as
 * it stands, otherwise a directory named after the identifier and the effective user id is made
 * under TMPDIR. Variables come in through fake_env, so the process environment stays untouched.
 * The refusal cases first put something else in the fallback's place.
 */
#include "platform/runtime_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_home.h"

namespace quillory::platform {
namespace {

namespace fs = std::filesystem;
using testing::fake_env;
using testing::TempHome;

TEST(RuntimeDir, TheSessionRuntimeDirectoryComesFirst) {
  EXPECT_EQ(runtime_dir("dev.quillory.desktop", fake_env({{"XDG_RUNTIME_DIR", "/run/user/1000"}})),
            fs::path("/run/user/1000"));
}

TEST(RuntimeDir, WithoutOneAPrivateDirectoryUnderTheTemporaryDirectoryIsMade) {
  TempHome home;
  const fs::path expected = home.root() / ("dev.quillory.desktop-" + std::to_string(::geteuid()));
  for (const char* runtime : {"", "relative/dir"}) {
    std::map<std::string, std::string> vars{{"TMPDIR", home.root().string()}};
    // The empty entry leaves the variable unset; the relative one is set but must be ignored. The
    // second pass also finds the directory made by the first and has to accept it.
    if (*runtime != '\0') vars["XDG_RUNTIME_DIR"] = runtime;
    auto dir = runtime_dir("dev.quillory.desktop", fake_env(vars));
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, expected);
    struct stat info {};
    ASSERT_EQ(::lstat(dir->c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
}

TEST(RuntimeDir, AFallbackThatIsNoRealDirectoryOfOursIsRefused) {
  TempHome home;
  const auto env = fake_env({{"TMPDIR", home.root().string()}});
  const fs::path place = home.root() / ("dev.quillory.desktop-" + std::to_string(::geteuid()));

  fs::create_directory(home.root() / "elsewhere");
  // The link leads to a real directory, so the refusal must come from looking at the link itself.
  fs::create_directory_symlink(home.root() / "elsewhere", place);
  auto refused = runtime_dir("dev.quillory.desktop", env);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("not a directory"), std::string::npos) << refused.error();
  fs::remove(place);

  testing::write_file(place, "a file");
  EXPECT_FALSE(runtime_dir("dev.quillory.desktop", env));
  fs::remove(place);

  // Giving a directory to another user takes root.
  if (::geteuid() == 0) {
    fs::create_directory(place);
    ASSERT_EQ(::chown(place.c_str(), 65534, 65534), 0);
    refused = runtime_dir("dev.quillory.desktop", env);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("owned by another user"), std::string::npos) << refused.error();
  }
}

}  // namespace
}  // namespace quillory::platform
