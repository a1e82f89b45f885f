/*
 * Checks the two steps that give a download its path: a suggested name is reduced to a single
 * harmless file name, then numbered until the caller's predicate reports it free. The predicate
 * replaces the disk, so no files are needed.
 */
#include "shell/download_names.h"

#include <gtest/gtest.h>

#include <set>

namespace quillory::shell {
namespace {

TEST(DownloadNames, SuggestionsBecomeOnePlainVisibleFileName) {
  const struct {
    const char* suggested;
    const char* expected;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"Résumé 2024.pdf", "Résumé 2024.pdf"},
      {"../../.config/autostart/evil.desktop", "evil.desktop"},
      {"..\\..\\Startup\\evil.bat", "evil.bat"},
      {"/etc/passwd", "passwd"},
      {".bashrc", "bashrc"},
      {"...hidden", "hidden"},
      {"  . profile  ", "profile"},
      {"line\nbreak\x7f.txt", "line_break_.txt"},
      {"..", "download"},
      {"folder/", "download"},
      {" ", "download"},
      {"", "download"},
  };
  // Both slash kinds separate folders, and only the last part is kept. Leading dots and spaces go
  // in any mixture, and each control character becomes an underscore. If nothing remains, as with
  // "folder/", the name is "download".
  for (const auto& c : cases) EXPECT_EQ(safe_download_name(c.suggested), c.expected) << c.suggested;
}

TEST(DownloadNames, ATakenNameGetsTheFirstFreeNumberBeforeItsExtension) {
  EXPECT_EQ(numbered_name("report.pdf", 0), "report.pdf");
  EXPECT_EQ(numbered_name("report.pdf", 1), "report (1).pdf");
  EXPECT_EQ(numbered_name("README", 2), "README (2)");

  const std::filesystem::path folder = "/home/someone/Downloads";
  // The gap at 2 shows that the first free number is used, not one past the highest.
  std::set<std::filesystem::path> taken = {folder / "report.pdf", folder / "report (1).pdf", folder / "report (3).pdf"};
  const auto is_taken = [&](const std::filesystem::path& candidate) { return taken.contains(candidate); };
  EXPECT_EQ(free_download_path(folder, "report.pdf", is_taken), folder / "report (2).pdf");
  EXPECT_EQ(free_download_path(folder, "notes.txt", is_taken), folder / "notes.txt");

  // A predicate that never says free must end in an error, not an endless search.
  const auto full = free_download_path(folder, "report.pdf", [](const std::filesystem::path&) { return true; });
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "no free name for report.pdf in /home/someone/Downloads");
}

}  // namespace
}  // namespace quillory::shell
