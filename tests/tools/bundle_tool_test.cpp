/*
 * Exercises the bundle tool's commands mostly in process: a helper hands an argument list to
 * run_cli and returns the exit status with the two captured streams. The fixture gives each test a
 * fresh temporary home and can make a key or a packed bundle there, and the manifest tests build
 * on both. Results are checked twice where possible, once with the bundle_manager functions and
 * once with outside programs such as openssl and Python. Status 0 means success, 1 a refused input
 * or failed operation, 2 a malformed command line. The last test starts the built program itself.
 */
#include <sys/stat.h>

#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../bundle_manager/fixtures.h"
#include "base/utc_time.h"
#include "bundle_manager/hex.h"
#include "bundle_manager/manifest_statement.h"
#include "bundle_manager/verification.h"
#include "bundle_tool/cli.h"
#include "bundle_tool/signing_key.h"
#include "support/temp_home.h"

namespace quillory::bundle_tool {
namespace {

namespace fs = std::filesystem;
using testing::shell_quote;

// What one command left behind. Standard output and standard error are kept apart because the
// tests check which of the two a text went to.
struct CliRun {
  int status;
  std::string out;
  std::string err;
};

// Runs a command inside the test process with string streams in place of the real ones, so no
// program is started and nothing has to be read back from files.
CliRun run(std::vector<std::string> args) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = run_cli(args, out, err);
  return {status, out.str(), err.str()};
}

std::string q(const fs::path& path) { return shell_quote(path.string()); }

// The order of the members matters: work is initialised from home.root(), so home has to be
// declared, and thus constructed, before it.
class BundleTool : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path work = home.root() / "maker";

  void SetUp() override { fs::create_directories(work); }

  // A key made by keygen; returns the printed public key.
  std::string keygen(const fs::path& file) {
    // EXPECT is used here and in packed_bundle because the ASSERT macros return without a value
    // and do not compile in a function that returns one. After a failure the helper therefore
    // carries on, and the message shows what the command wrote to standard error.
    const CliRun made = run({"keygen", "--out", file.string()});
    EXPECT_EQ(made.status, 0) << made.err;
    // Cuts the output at the first newline, leaving only the hex digits. Without a newline find
    // gives npos and the whole output is returned.
    return made.out.substr(0, made.out.find('\n'));
  }

  // Packs a small tree with a server.js at its root, which pack insists on, and two subfolders.
  // The ZIP lands beside the folder, not in it, because pack refuses an output path inside the
  // folder it packs.
  fs::path packed_bundle(const std::string& name = "bundle") {
    testing::write_tree(work / name,
                        {{"server.js", "require('./lib/app')"}, {"lib/app.js", "1"}, {"public/i.html", "<p>"}});
    const CliRun packed = run({"pack", (work / name).string(), "--out", (work / (name + ".zip")).string()});
    EXPECT_EQ(packed.status, 0) << packed.err;
    return work / (name + ".zip");
  }
};

TEST_F(BundleTool, KeygenWritesAPrivateFileAndPrintsThePublicKey) {
  const fs::path file = work / "signing.pem";
  const std::string public_key = keygen(file);
  // An Ed25519 public key has 32 bytes, which makes 64 hex digits.
  EXPECT_EQ(public_key.size(), 64u);
  EXPECT_TRUE(bundle_manager::decode_hex(public_key));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries and leaves the permissions. 0600
  // lets the owner read and write and gives group and others nothing.
  EXPECT_EQ(info.st_mode & 0777, 0600);

  // The file is a key the openssl command line reads, with the same public key.
  testing::run_command(shell_quote(testing::openssl_program()) + " pkey -in " + q(file) +
                       " -pubout -outform DER -out " + q(work / "pub.der"));
  const testing::Bytes der = testing::read_bytes(work / "pub.der");
  // The DER form of an Ed25519 public key is a fixed algorithm header followed by the raw key, so
  // the last 32 bytes are what keygen printed in hex.
  EXPECT_EQ(bundle_manager::encode_hex(std::span(der).last(32)), public_key);

  // An existing key is never overwritten.
  const std::string before = testing::read_file(file);
  // The second run names the same file. Comparing the contents before and after shows that the
  // refusal comes before anything is written, not just that an error is reported.
  const CliRun again = run({"keygen", "--out", file.string()});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
  EXPECT_EQ(testing::read_file(file), before);
}

TEST_F(BundleTool, PackPutsTheFolderIntoAZipThatOtherToolsRead) {
  const fs::path zip = packed_bundle();
  // With -c, Python puts the first argument after the script into sys.argv[1], here the archive.
  // testzip returns None when each entry's checksum is right. The list comparison also fixes the
  // order of entries: sorted by path, with an entry for each folder ahead of its contents.
  testing::run_command(
      shell_quote(testing::python_program()) + " -c " +
      shell_quote("import sys, zipfile\n"
                  "z = zipfile.ZipFile(sys.argv[1])\n"
                  "assert z.testzip() is None\n"
                  "names = z.namelist()\n"
                  "assert names == ['lib/', 'lib/app.js', 'public/', 'public/i.html', 'server.js'], names\n"
                  "assert z.read('server.js') == b\"require('./lib/app')\"\n") +
      " " + q(zip));
}

TEST_F(BundleTool, PackRefusesWhatTheLauncherCouldNotRun) {
  // Each folder has one reason to be refused. In nested, server.js exists but one level too deep,
  // which must not count as being at the root.
  testing::write_tree(work / "nested", {{"app/server.js", "x"}});
  testing::write_tree(work / "linked", {{"server.js", "x"}});
  fs::create_symlink("/etc/passwd", work / "linked" / "passwd");
  // The folder itself is a valid bundle. Only the output path given below makes it fail, since the
  // archive would become part of the folder being packed.
  testing::write_tree(work / "self", {{"server.js", "x"}});

  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"pack", (work / "nested").string(), "--out", (work / "n.zip").string()}, "has no server.js at its root"},
      {{"pack", (work / "missing").string(), "--out", (work / "m.zip").string()}, "is not a folder"},
      {{"pack", (work / "linked").string(), "--out", (work / "l.zip").string()}, "is a symbolic link"},
      {{"pack", (work / "self").string(), "--out", (work / "self" / "out.zip").string()},
       "would lie inside the bundle folder"},
  };
  for (const auto& [args, message] : cases) {
    const CliRun result = run(args);
    EXPECT_EQ(result.status, 1) << message;
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
  }
  // A refusal must not leave an archive behind that could be mistaken for a finished one.
  EXPECT_FALSE(fs::exists(work / "n.zip"));
  EXPECT_FALSE(fs::exists(work / "l.zip"));
}

TEST_F(BundleTool, ManifestDescribesAndSignsTheArchive) {
  const std::string public_key = keygen(work / "key.pem");
  const fs::path zip = packed_bundle();
  const CliRun made = run({"manifest", zip.string(), "--version", "1.4.2", "--url", "https://dist.example/v1.4.2.zip",
                           "--key", (work / "key.pem").string(), "--min-app-version", "1.1.0"});
  ASSERT_EQ(made.status, 0) << made.err;

  // ordered_json keeps the keys in the order of the text, while the plain json type would sort
  // them and hide a change of order from the comparison below.
  const auto document = nlohmann::ordered_json::parse(made.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : document.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "minAppVersion", "url", "sha256", "signature", "size",
                                            "platform", "issued", "expires", "manifestSignature"}));

  auto manifest = bundle_manager::parse_manifest(made.out);
  // An ASSERT, because the lines after it dereference the manifest.
  ASSERT_TRUE(manifest) << manifest.error();
  const testing::Bytes archive = testing::read_bytes(zip);
  EXPECT_EQ(manifest->version, "1.4.2");
  EXPECT_EQ(manifest->min_app_version, "1.1.0");
  EXPECT_EQ(manifest->size, archive.size());
  EXPECT_TRUE(bundle_manager::verify_sha256(archive, manifest->sha256));
  // This signature is made over the bytes of the archive. The manifest carries a second one over
  // its own fields, which is checked further down.
  EXPECT_TRUE(bundle_manager::verify_signature(archive, manifest->signature, public_key));

  // The openssl command line agrees with the signature.
  const testing::Bytes signature = *bundle_manager::decode_hex(manifest->signature);
  // The manifest holds signatures as hex text, but openssl expects the raw bytes in a file.
  testing::write_bytes(work / "sig.bin", signature);
  const std::string openssl = shell_quote(testing::openssl_program());
  testing::run_command(openssl + " pkey -in " + q(work / "key.pem") + " -pubout -out " + q(work / "pub.pem"));
  // Ed25519 signs the message itself and not a digest computed beforehand, so pkeyutl needs -rawin
  // to take the whole archive as input.
  testing::run_command(openssl + " pkeyutl -verify -pubin -inkey " + q(work / "pub.pem") + " -rawin -in " + q(zip) +
                       " -sigfile " + q(work / "sig.bin"));

  // The manifest's own signature covers the statement as docs/publishing.md defines it, written out here by
  // hand, and the openssl command line agrees with it too.
  EXPECT_EQ(document["platform"], "linux-x64");
  const auto issued = parse_utc(document["issued"].get<std::string>());
  const auto expires = parse_utc(document["expires"].get<std::string>());
  ASSERT_TRUE(issued && expires);
  // No --expires-in was given, so this is the default lifetime.
  EXPECT_EQ(*expires - *issued, std::chrono::days(30));
  // The difference is taken as an absolute value, so a time of issue ahead of the clock is limited
  // as well as one behind it. Five minutes leave room for a slow machine.
  EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - *issued), std::chrono::minutes(5));
  // The signature holds only for exactly these bytes: one name=value line per field, in this
  // order, with a newline after the last one too. The order differs from that of the JSON keys,
  // and the archive's own signature is not among the fields. Times are copied as text from the
  // document, since formatting them again could change a byte.
  const std::string statement =
      "quillory-manifest-v1\nplatform=linux-x64\nversion=1.4.2\n"
      "url=https://dist.example/v1.4.2.zip\nsize=" +
      std::to_string(archive.size()) + "\nsha256=" + manifest->sha256 +
      "\nminAppVersion=1.1.0\nissued=" + document["issued"].get<std::string>() +
      "\nexpires=" + document["expires"].get<std::string>() + "\n";
  testing::write_file(work / "statement.txt", statement);
  testing::write_bytes(work / "statement.sig", *bundle_manager::decode_hex(manifest->signing->signature));
  testing::run_command(openssl + " pkeyutl -verify -pubin -inkey " + q(work / "pub.pem") + " -rawin -in " +
                       q(work / "statement.txt") + " -sigfile " + q(work / "statement.sig"));
  const auto now = std::chrono::system_clock::now();
  EXPECT_TRUE(bundle_manager::check_signed_manifest(*manifest, "linux-x64", public_key, now));

  // --out writes the same text to a file; --platform and --expires-in change what is signed.
  const CliRun to_file = run({"manifest", zip.string(), "--version", "1.4.2", "--url",
                              "https://dist.example/v1.4.2.zip", "--key", (work / "key.pem").string(), "--out",
                              (work / "manifest.json").string(), "--platform", "windows-x64", "--expires-in", "12h"});
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  // With --out the manifest goes to the file and the summary to standard error, which leaves
  // standard output empty.
  EXPECT_TRUE(to_file.out.empty());
  auto written = bundle_manager::parse_manifest(testing::read_file(work / "manifest.json"));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(to_file.err, "wrote the manifest of " + zip.string() + " (version 1.4.2, windows-x64, expires " +
                             written->signing->expires + ") to " + (work / "manifest.json").string() + "\n");
  EXPECT_EQ(*parse_utc(written->signing->expires) - *parse_utc(written->signing->issued), std::chrono::hours(12));
  EXPECT_TRUE(bundle_manager::check_signed_manifest(*written, "windows-x64", public_key, now));
}

TEST_F(BundleTool, ManifestRefusesBadInputWithAClearMessage) {
  keygen(work / "key.pem");
  const fs::path zip = packed_bundle();
  testing::write_file(work / "not.zip", "plain text");
  testing::write_tree(work / "noscript", {{"app/server.js", "x"}});
  // Info-ZIP builds this archive because pack would refuse the folder. Changing into the folder
  // first makes the entry names relative to it, so the archive holds app/server.js and nothing
  // named server.js at its root.
  testing::run_command("cd " + q(work / "noscript") + " && " + shell_quote(testing::infozip_program()) + " -q -r " +
                       q(work / "noscript.zip") + " .");
  // A well-formed PEM private key of another algorithm, to tell the wrong kind of key from a file
  // that is no key at all.
  testing::run_command(shell_quote(testing::openssl_program()) +
                       " genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + q(work / "ec.pem"));

  // Builds a complete manifest command. The cases replace one argument with a bad value and keep
  // the rest usable, so the message can be traced to that argument.
  auto args = [&](const fs::path& archive, const std::string& version, const std::string& url, const fs::path& key) {
    return std::vector<std::string>{"manifest", archive.string(), "--version", version, "--url",
                                    url,        "--key",          key.string()};
  };
  // Takes the words by value and returns the extended copy.
  const auto with = [](std::vector<std::string> words, std::vector<std::string> more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  const std::string url = "https://dist.example/b.zip";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {args(zip, "1.0 beta", url, work / "key.pem"), "invalid bundle version \"1.0 beta\""},
      {args(zip, "1.0.0", "ftp://dist.example/b.zip", work / "key.pem"), "downloads only over https"},
      {args(zip, "1.0.0", "http://dist.example/b.zip", work / "key.pem"), "downloads only over https"},
      {args(zip, "1.0.0", "not a url", work / "key.pem"), "invalid url not a url"},
      {args(work / "not.zip", "1.0.0", url, work / "key.pem"), "is not a readable ZIP archive"},
      {args(work / "noscript.zip", "1.0.0", url, work / "key.pem"), "has no server.js at its root"},
      {args(work / "absent.zip", "1.0.0", url, work / "key.pem"), "cannot read"},
      {args(zip, "1.0.0", url, work / "ec.pem"), "not an Ed25519 private key"},
      {args(zip, "1.0.0", url, work / "not.zip"), "not a PEM private key"},
      {with(args(zip, "1.0.0", url, work / "key.pem"), {"--platform", "macos-arm64"}), "unknown platform macos-arm64"},
      {with(args(zip, "1.0.0", url, work / "key.pem"), {"--expires-in", "0d"}), "--expires-in 0d is not a span"},
      {with(args(zip, "1.0.0", url, work / "key.pem"), {"--expires-in", "soon"}), "--expires-in soon is not a span"},
  };
  for (const auto& [arguments, message] : cases) {
    const CliRun result = run(arguments);
    EXPECT_EQ(result.status, 1) << message;
    // Nothing may reach standard output on failure, because a caller may redirect it straight into
    // a manifest file.
    EXPECT_TRUE(result.out.empty());
    EXPECT_NE(result.err.find(message), std::string::npos) << message << " not in: " << result.err;
  }
}

TEST_F(BundleTool, UsageErrorsExitWithTwo) {
  // The first element spells out its type because the compiler cannot deduce one from the bare
  // braces that follow. The cases cover no command, an unknown one, a missing, valueless, repeated
  // or unknown option, and a missing bundle folder. The manifest case lacks --key and also names a
  // bad url, yet gives 2 and not 1: the shape of the command line is judged before its values.
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"publish"},
                                               {"keygen"},
                                               {"keygen", "--out"},
                                               {"keygen", "--out", "a", "--out", "b"},
                                               {"pack", "--out", "x.zip"},
                                               {"manifest", "x.zip", "--version", "1", "--url", "u"},
                                               {"keygen", "--out", "k.pem", "--force", "yes"}}) {
    const CliRun result = run(args);
    EXPECT_EQ(result.status, 2) << (args.empty() ? "(nothing)" : args[0]);
    EXPECT_NE(result.err.find("usage: quillory-bundle"), std::string::npos) << result.err;
  }
  EXPECT_EQ(run({"help"}).status, 0);
}

TEST_F(BundleTool, EachCommandExplainsItselfOnHelp) {
  // The manifest case asks for help without --url and --key. Help has to win over the check for
  // required options, and it counts as success, so the text goes to standard output.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"keygen", "--help"}, "  keygen --out"},
      {{"pack", "-h"}, "  pack <bundle-folder>"},
      {{"manifest", "x.zip", "--version", "1.0.0", "--help"}, "  manifest <bundle.zip>"},
      {{"serve", "--help"}, "  serve <folder>"},
  };
  for (const auto& [args, usage] : cases) {
    const CliRun result = run(args);
    EXPECT_EQ(result.status, 0) << args[0];
    EXPECT_TRUE(result.out.starts_with("usage: quillory-bundle\n" + usage)) << result.out;
    EXPECT_TRUE(result.err.empty()) << result.err;
  }
}

TEST_F(BundleTool, TheProgramRunsTheSameCommands) {
  // Only the public key goes to standard output, so it can be captured on its own.
  testing::run_command("(" + shell_quote(QUILLORY_BUNDLE_TOOL) + " keygen --out " + q(work / "k.pem") + " > " +
                       q(work / "pub.txt") + ")");
  const std::string public_key = testing::read_file(work / "pub.txt");
  // 64 hex digits and the newline that ends the line.
  EXPECT_EQ(public_key.size(), 65u);
  const auto key = SigningKey::load(work / "k.pem");
  ASSERT_TRUE(key) << key.error();
  // Loading the private key and deriving the public one again shows that the printed key belongs
  // to the file written by the same run.
  EXPECT_EQ(key->public_key_hex() + "\n", public_key);
}

}  // namespace
}  // namespace quillory::bundle_tool
