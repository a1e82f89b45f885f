/*
 * Runs install_bundle() and entry_destination() against archives written by Info-ZIP, Python's
 * zipfile or the bundle tool, and checks both the error text and what is left on disk. A
 * successful install goes through the staging folder, ends in the target folder and becomes the
 * active bundle. What exists after a failure shows how far the install got. Error texts begin with
 * a label for the failed step, such as "zip open: ", and where the rest is a library's or the
 * system's wording, several tests compare the label alone.
 */
#include "bundle_manager/installation.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "bundle_manager/bundle_store.h"
#include "fixtures.h"
#include "support/temp_home.h"

namespace quillory::bundle_manager {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ZipEntrySpec;
using Kind = ZipEntrySpec::Kind;

// Names that stay inside staging land where they say; every hostile name is refused.
void check_destinations(const fs::path& staging) {
  // Backslashes count as separators, and empty and "." parts drop out. Only a whole ".." part is a
  // step upwards, so "..a" and "b.." are ordinary names. A drive prefix matters only at the start:
  // a/C:/b is accepted, while C:/evil.js below is refused.
  const std::pair<std::string_view, fs::path> accepted[] = {
      {"server.js", staging / "server.js"},
      {"./lib/x.js", staging / "lib/x.js"},
      {"lib\\win\\y.js", staging / "lib/win/y.js"},
      {"a//b/./c", staging / "a/b/c"},
      {"dir/", staging / "dir"},
      {"..a/b..", staging / "..a/b.."},
      {"a/C:/b", staging / "a/C:/b"},
  };
  for (const auto& [name, path] : accepted) {
    auto destination = entry_destination(staging, name);
    ASSERT_TRUE(destination) << name << ": " << destination.error();
    // Paths compare part by part without looking at the disk, so the result must keep staging's
    // own dots: /home/u/./share does not equal /home/u/share here.
    EXPECT_EQ(*destination, path) << name;
  }
  // "a/.." would lead no higher than staging itself and is refused all the same. "C:evil.js" has
  // no separator, yet its drive prefix is enough, and "ok/..\\..\\evil.js" mixes both separators.
  for (const std::string_view name :
       {"../evil.js", "a/../../evil.js", "a/..", "..\\evil.js", "ok/..\\..\\evil.js", "/etc/evil.js", "\\evil.js",
        "//server/share/evil.js", "\\\\server\\share\\evil.js", "C:/evil.js", "c:\\evil.js", "C:evil.js"}) {
    auto destination = entry_destination(staging, name);
    ASSERT_FALSE(destination) << name;
    // The error quotes the name as the archive spells it, before separators are unified.
    EXPECT_EQ(destination.error(), "zip slip rejected: " + std::string(name));
  }
}

TEST(EntryDestination, KeepsNamesInsideStaging) {
  // The data folder may be reached through "." or ".." (XDG_DATA_HOME=/home/u/./share, a HOME with "..").
  for (const fs::path staging : {"/data/bundles/staging", "/home/u/./share/q/bundles/staging",
                                 "/home/x/../u/share/q/bundles/staging", "rel/../data/./bundles/staging/"}) {
    // A failed ASSERT leaves only check_destinations(), so the loop goes on to the next staging
    // path; the trace tells which one a failure belongs to.
    SCOPED_TRACE(staging.string());
    check_destinations(staging);
  }
}

// Members are initialised in the order they are declared, so home comes first and staging after
// store. install_bundle() is told only the target, so staging here must name the folder it unpacks
// into by itself.
class Installation : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path work = home.root() / "work";
  fs::path store = home.app_data() / "bundles";
  fs::path staging = store / "staging";

  fs::path target(std::string_view version) const { return store / ("v" + std::string(version)); }

  Status install(const Bytes& archive, std::string_view version = "1.0.0") {
    return install_bundle(archive, version, target(version));
  }

  // An archive that Info-ZIP's zip makes from a folder, run with `options` inside it.
  Bytes infozip(const std::map<std::string, std::string>& files, const std::string& options,
                const std::function<void(const fs::path&)>& extra = {}) {
    static int count = 0;
    const fs::path folder = work / ("infozip-" + std::to_string(++count));
    testing::write_tree(folder, files);
    // Runs before zip does, to add what write_tree() cannot make, such as symbolic links.
    if (extra) extra(folder);
    // Placed beside the folder, not in it, so that "zip -r ." does not meet its own output.
    const fs::path zip = work / ("infozip-" + std::to_string(count) + ".zip");
    // The cd makes entry names relative to the folder. LC_ALL=C applies to zip alone and keeps
    // name bytes unconverted. The options go in unquoted so that they can be several words, as in
    // "-P secret".
    testing::run_command("cd " + testing::shell_quote(folder.string()) + " && LC_ALL=C " +
                         testing::shell_quote(testing::infozip_program()) + " -q -r " + options + " " +
                         testing::shell_quote(zip.string()) + " .");
    return testing::read_bytes(zip);
  }

  Bytes python(const std::vector<ZipEntrySpec>& entries) { return testing::python_zip(work, entries); }

  // Every file below the temporary root whose name is `name`, outside the staging area.
  std::vector<fs::path> strays(std::string_view name) const {
    std::vector<fs::path> found;
    // Directory links are not followed by default, so the walk stays below the temporary root.
    for (const auto& entry : fs::recursive_directory_iterator(home.root())) {
      if (entry.path().filename() == name && !entry.path().string().starts_with(staging.string())) {
        found.push_back(entry.path());
      }
    }
    return found;
  }
};

TEST_F(Installation, UnpacksMovesIntoPlaceAndActivates) {
  testing::Publisher publisher(work);
  // The URL only fills the manifest; nothing is downloaded, since the archive's bytes go straight
  // to install().
  const auto release = publisher.make_release(
      "2.0.0", "http://127.0.0.1/x.zip",
      std::map<std::string, std::string>{{"server.js", "engine"}, {"lib/deep/app.js", "app"}, {"empty/.keep", ""}});
  // Leftovers of earlier attempts: a half-finished staging area and a target directory.
  testing::write_file(staging / "stale.js", "old");
  testing::write_file(target("2.0.0") / "stale.js", "old");

  auto installed = install(release.archive, "2.0.0");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(testing::read_file(target("2.0.0") / "server.js"), "engine");
  EXPECT_EQ(testing::read_file(target("2.0.0") / "lib/deep/app.js"), "app");
  EXPECT_TRUE(fs::is_regular_file(target("2.0.0") / "empty/.keep"));
  // stale.js was planted in both folders, so its absence shows that staging was emptied before
  // unpacking and that the old target was replaced, not merged.
  EXPECT_FALSE(fs::exists(target("2.0.0") / "stale.js"));
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(read_active(), (ActiveBundle{"2.0.0", target("2.0.0")}));
}

TEST_F(Installation, ReadsArchivesFromInfoZip) {
  // Text of the kind a bundle holds: a run of one letter would inflate beyond what an archive may.
  std::string lines;
  for (int line = 0; lines.size() < 100'000; ++line) lines += "export const line" + std::to_string(line) + " = 1;\n";
  const Bytes plain = infozip({{"server.js", "engine"}, {"lib/a.js", "a"}, {"lib/sub/b.js", lines}}, "");
  auto plain_installed = install(plain);
  ASSERT_TRUE(plain_installed) << plain_installed.error();
  EXPECT_EQ(testing::read_file(target("1.0.0") / "lib/sub/b.js"), lines);

  // Zip64 records throughout (-fz).
  const Bytes zip64 = infozip({{"server.js", "engine64"}}, "-fz");
  auto installed = install(zip64, "1.0.1");
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(testing::read_file(target("1.0.1") / "server.js"), "engine64");
}

TEST_F(Installation, DecodesNamesWithoutTheUtf8FlagAsCodePage437) {
  // Info-ZIP in the C locale stores the name's bytes as they are; 0x82 is "é" in code page 437.
  const Bytes archive = infozip({{"server.js", "engine"}, {"caf\x82.txt", "coffee"}}, "");
  ASSERT_TRUE(install(archive));
  // The name on disk is UTF-8, so the single byte 0x82 has become the two bytes C3 A9.
  EXPECT_EQ(testing::read_file(target("1.0.0") / "caf\u00e9.txt"), "coffee");

  // Python flags non-ASCII names as UTF-8.
  ASSERT_TRUE(install(python({{"server.js", "engine"}, {"\u00fcber/na\u00efve.txt", "utf8"}}), "1.0.1"));
  EXPECT_EQ(testing::read_file(target("1.0.1") / "\u00fcber/na\u00efve.txt"), "utf8");
}

TEST_F(Installation, WritesLinkEntriesAsPlainFilesHoldingTheTarget) {
  // With -y zip stores the link itself; without it, zip would follow the link and pack the
  // contents of /etc/passwd.
  const Bytes from_infozip = infozip({{"server.js", "engine"}}, "-y", [](const fs::path& folder) {
    fs::create_symlink("/etc/passwd", folder / "passwd-link");
  });
  ASSERT_TRUE(install(from_infozip));
  EXPECT_FALSE(fs::is_symlink(target("1.0.0") / "passwd-link"));
  // Reading through a real link would return the system file's contents, not its path.
  EXPECT_EQ(testing::read_file(target("1.0.0") / "passwd-link"), "/etc/passwd");

  // A link followed by a file written "through" it must stay inside staging.
  const Bytes from_python = python({{"out", "/tmp", Kind::link}, {"out/evil.js", "x"}, {"server.js", "engine"}});
  auto installed = install(from_python, "1.0.1");
  ASSERT_FALSE(installed);
  // "out" was written as a plain file, so the directory needed for out/evil.js cannot be made.
  // rfind with position 0 matches only at the start of the string; the rest of the message is left
  // open.
  EXPECT_EQ(installed.error().rfind("mkdir parent: ", 0), 0u) << installed.error();
  EXPECT_TRUE(strays("evil.js").empty());
}

TEST_F(Installation, HandlesTheShapesOfNamesThatToolsWrite) {
  // The order matters: "lib/" must be accepted although lib already exists and must leave x.js in
  // place, and the second twice.txt must overwrite the first.
  const Bytes archive = python({{"a/b/c.txt", "deep"},          // no directory entries for a and a/b
                                {"./lib/x.js", "dot"},          // a leading "./"
                                {"lib/", "", Kind::directory},  // a directory entry after its file
                                {"twice.txt", "first"},
                                {"twice.txt", "second"},  // later entries replace earlier ones
                                {"server.js", "engine", Kind::file, false, true}});  // stored, zip64 header
  auto installed = install(archive);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(testing::read_file(target("1.0.0") / "a/b/c.txt"), "deep");
  EXPECT_EQ(testing::read_file(target("1.0.0") / "lib/x.js"), "dot");
  EXPECT_EQ(testing::read_file(target("1.0.0") / "twice.txt"), "second");
  EXPECT_EQ(testing::read_file(target("1.0.0") / "server.js"), "engine");
}

TEST_F(Installation, RefusesEntriesThatEscapeStagingAndWritesNothingOutsideIt) {
  for (const std::string name : {"../evil.js", "a/../../evil.js", "..\\..\\evil.js", "/tmp/evil.js", "\\evil.js",
                                 "C:/evil.js", "//host/share/evil.js"}) {
    // The bad name stands between two good entries, so a missing server.js shows that unpacking
    // stops there and does not merely skip the entry.
    auto installed = install(python({{"first.js", "kept"}, {name, "x"}, {"server.js", "engine"}}));
    ASSERT_FALSE(installed) << name;
    EXPECT_EQ(installed.error(), "zip slip rejected: " + name);
    // Entries before the bad one are in staging; nothing else was touched.
    EXPECT_EQ(testing::read_file(staging / "first.js"), "kept") << name;
    EXPECT_FALSE(fs::exists(staging / "server.js"));
    EXPECT_TRUE(strays("evil.js").empty()) << name;
    EXPECT_FALSE(fs::exists(target("1.0.0")));
    EXPECT_FALSE(read_active());
  }
}

TEST_F(Installation, WorksUnderADataFolderReachedThroughDotOrDotDot) {
  // The system resolves "work/.." by passing through work, so the folder has to exist before the
  // second path can be used.
  fs::create_directories(work);
  for (const fs::path& data_home : {home.root() / "." / "data", work / ".." / "data"}) {
    home.set_env("XDG_DATA_HOME", data_home.string());
    // Asked for after set_env(), so that the path carries this round's unclean spelling.
    const fs::path unclean_target = bundles_dir().value() / "v1.0.0";
    auto installed = install_bundle(python({{"lib/a.js", "a"}, {"server.js", "engine"}}), "1.0.0", unclean_target);
    ASSERT_TRUE(installed) << data_home << ": " << installed.error();
    // target() is built from home.app_data(), so this also shows that the unclean path led to the
    // same folder.
    EXPECT_EQ(testing::read_file(target("1.0.0") / "lib/a.js"), "a");

    auto refused = install_bundle(python({{"../evil.js", "x"}, {"server.js", "engine"}}), "1.0.1", unclean_target);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "zip slip rejected: ../evil.js");
    EXPECT_TRUE(strays("evil.js").empty());
  }
}

TEST_F(Installation, ChecksEveryEntrysCrc) {
  // Text that does not compress, so a deflated entry has a long stream to damage.
  std::string content = "CRC-CHECKED-CONTENT-";
  // The unsigned product wraps around, which scatters the characters yet repeats them on every
  // run. % 90 keeps them between '!' and 'z': for i = 1, 2654435761 >> 7 is 20737779, the
  // remainder is 69, and '!' + 69 is 'f'.
  for (unsigned i = 0; content.size() < 4000; ++i) content += static_cast<char>('!' + (i * 2654435761u >> 7) % 90);
  for (const bool deflate : {false, true}) {
    Bytes archive = python({{"server.js", "engine"}, {"data.bin", content, Kind::file, deflate}});
    if (deflate) {
      // Damage the compressed stream well after the local header, which ends with the name.
      const std::string_view name = "data.bin";
      // The central directory at the end of the archive repeats the name; the search returns the
      // first occurrence, in the local header.
      const auto at = std::search(archive.begin(), archive.end(), name.begin(), name.end());
      ASSERT_NE(at, archive.end());
      // This is 1,008 bytes past the start of the name, inside the stream only while the content
      // deflates to more than 1,000 bytes. XOR with a non-zero value is certain to change the
      // byte.
      at[static_cast<std::ptrdiff_t>(name.size()) + 1000] ^= 0x55;
    } else {
      // A stored entry holds its text as it is, so the marker can be found and altered while the
      // recorded CRC still belongs to the old text.
      testing::patch_bytes(archive, "CRC-CHECKED", "CRC-CHANGED");
    }
    auto installed = install(archive);
    ASSERT_FALSE(installed) << deflate;
    EXPECT_EQ(installed.error().rfind("extract file: ", 0), 0u) << installed.error();
    // A damaged deflate stream may fail to decode before its CRC is compared, so the exact message
    // is checked for the stored entry only.
    if (!deflate) {
      EXPECT_EQ(installed.error(), "extract file: CRC error");
    }
  }
}

TEST_F(Installation, ReportsArchiveReaderFailuresWithTheirLabels) {
  auto garbage = install(testing::bytes_of("this is not a zip archive at all, just text"));
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().rfind("zip open: ", 0), 0u) << garbage.error();

  // Info-ZIP's traditional encryption: libzip needs a password to open the entry.
  const Bytes encrypted = infozip({{"server.js", "engine"}}, "-P secret");
  auto refused = install(encrypted);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "zip entry: No password provided");
}

TEST_F(Installation, RefusesEntriesCompressedWithOtherMethodsThanStoredAndDeflate) {
  for (const std::string method : {"bzip2", "lzma"}) {
    auto refused = install(python(
        {{"first.js", "kept"}, {"lib/app.js", "packed", Kind::file, true, false, method}, {"server.js", "engine"}}));
    ASSERT_FALSE(refused) << method;
    EXPECT_EQ(refused.error(), "zip entry: Compression method not supported") << method;
    // The entry is refused before its output file is created, so not even an empty one remains.
    EXPECT_FALSE(fs::exists(staging / "lib/app.js")) << method;
    EXPECT_FALSE(read_active()) << method;
  }
}

TEST_F(Installation, RequiresServerJsAsAFileAtTheRoot) {
  // In the second archive the path server.js does exist, but as a directory, so a check for mere
  // existence would let it pass.
  for (const auto& entries : {std::vector<ZipEntrySpec>{{"app/server.js", "nested"}},
                              std::vector<ZipEntrySpec>{{"server.js/", "", Kind::directory}, {"server.js/x", "x"}}}) {
    auto installed = install(python(entries), "3.0.0");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "bundle v3.0.0 has no server.js");
    // Unlike a refused entry name, which leaves the earlier entries in staging, this failure
    // removes the folder.
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_FALSE(fs::exists(target("3.0.0")));
  }
}

TEST_F(Installation, AFileInTheWayOfADirectoryIsAFailureNotACrash) {
  // The same clash in three orders, each stopping at a different step. Here lib is a file when
  // lib/x.js needs it as its parent.
  auto installed = install(python({{"lib", "file"}, {"lib/x.js", "x"}, {"server.js", "engine"}}));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().rfind("mkdir parent: ", 0), 0u) << installed.error();

  // Here the directory entry itself meets the file, so the label is "mkdir: " and not "mkdir
  // parent: ".
  auto as_dir = install(python({{"lib", "file"}, {"lib/", "", Kind::directory}, {"server.js", "engine"}}));
  ASSERT_FALSE(as_dir);
  EXPECT_EQ(as_dir.error().rfind("mkdir: ", 0), 0u) << as_dir.error();

  // Here the directory comes first and the file cannot be created over it. Getting that far also
  // needs an emptied staging folder: a file named lib left by the previous install would make
  // "lib/" fail with "mkdir: ".
  auto over_dir = install(python({{"lib/", "", Kind::directory}, {"lib", "file"}, {"server.js", "engine"}}));
  ASSERT_FALSE(over_dir);
  EXPECT_EQ(over_dir.error().rfind("create file: ", 0), 0u) << over_dir.error();
}

}  // namespace
}  // namespace quillory::bundle_manager
