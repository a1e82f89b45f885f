/*
 * Follows one DownloadFolder through reserving and releasing names. A name counts as taken while
 * it is reserved or while something exists under it on disk, so two downloads never get the same
 * path.
 */
#include "shell/download_names.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace quillory::shell {
namespace {

TEST(DownloadFolder, CountsFilesLinksAndDownloadsUnderWayAsTaken) {
  testing::TempHome home;
  const std::filesystem::path folder = home.root() / "missing" / "Downloads";
  DownloadFolder downloads(folder);

  auto first = downloads.reserve("report.pdf");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, folder / "report.pdf");
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  // Not written yet, but already the first download's.
  EXPECT_EQ(downloads.reserve("report.pdf"), folder / "report (1).pdf");
  // A link to nowhere would lead the download somewhere else.
  std::filesystem::create_symlink(home.root() / "nowhere", folder / "report (2).pdf");
  // The leading ../ is dropped. Plain and (1) are reserved and (2) is a dangling link, which a
  // check that follows links would call free, so the answer is (3).
  EXPECT_EQ(downloads.reserve("../report.pdf"), folder / "report (3).pdf");

  testing::write_file(folder / "report.pdf", "saved");
  downloads.release(folder / "report.pdf");
  downloads.release(folder / "report (1).pdf");
  // After both releases report.pdf exists on disk and stays taken, while (1) was never written and
  // is free again.
  EXPECT_EQ(downloads.reserve("report.pdf"), folder / "report (1).pdf");

  testing::write_file(home.root() / "a-file", "in the way");
  const auto blocked = DownloadFolder(home.root() / "a-file" / "Downloads").reserve("report.pdf");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with((home.root() / "a-file" / "Downloads").string() + ": ")) << blocked.error();
}

}  // namespace
}  // namespace quillory::shell
