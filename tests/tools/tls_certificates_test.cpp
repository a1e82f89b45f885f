/*
 * Runs the making, checking and renewal of a development root certificate, a server certificate
 * and its key on real files in a temporary folder. make_tls_certificates sets up a starting state,
 * check_tls_certificates judges it at a moment the caller passes, and ensure_tls_certificates
 * reuses or replaces the set and tells which through its made flag. Passing the moment lets the
 * tests reach an expiry date without waiting.
 */
#include "bundle_tool/tls_certificates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_home.h"

namespace quillory::bundle_tool {
namespace {

namespace fs = std::filesystem;
using std::chrono::days;
using std::chrono::system_clock;

class TlsCertificatesTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  // Built from home, so home must stay declared above it. This just names the folder; the first
  // call under test has to create it.
  fs::path dir = home.root() / "tls";
};

TEST_F(TlsCertificatesTest, FirstUseMakesThemAndLaterUsesKeepThem) {
  auto first = ensure_tls_certificates(dir);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->made);
  EXPECT_EQ(first->files.ca_file, dir / "ca.pem");
  EXPECT_TRUE(check_tls_certificates(first->files, system_clock::now() + days(30)));

  // Nobody else reads the server's key, nor enters the folder that holds it.
  struct stat info {};
  ASSERT_EQ(::stat(first->files.server_key_file.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode, leaving the permissions to compare.
  EXPECT_EQ(info.st_mode & 0777, 0600);
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700);

  // The bytes are compared as well as the flag, because a client that trusts the old root would
  // reject a server using a new one.
  const std::string root = testing::read_file(first->files.ca_file);
  auto again = ensure_tls_certificates(dir);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->made);
  EXPECT_EQ(testing::read_file(again->files.ca_file), root);
}

TEST_F(TlsCertificatesTest, CertificatesThatCannotServeAreMadeAgain) {
  // A second complete set with its own root supplies files that are well formed but foreign.
  auto other = make_tls_certificates(home.root() / "other");
  ASSERT_TRUE(other) << other.error();
  const TlsFiles files = tls_files_in(dir);

  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { fs::remove(files.server_key_file); }, "cannot read"},
      {[&] { testing::write_file(files.ca_file, "not a certificate"); }, "holds no PEM certificate"},
      {[&] { fs::copy_file(other->server_key_file, files.server_key_file, fs::copy_options::overwrite_existing); },
       "does not belong to"},
      // The server certificate and key of another root: they fit each other, but the root trusted here
      // did not sign them.
      {[&] {
         fs::copy_file(other->server_key_file, files.server_key_file, fs::copy_options::overwrite_existing);
         fs::copy_file(other->server_cert_file, files.server_cert_file, fs::copy_options::overwrite_existing);
       },
       "is not signed by"},
  };
  for (const auto& [damage, reason] : cases) {
    // A new set for each case, so that the damage of one round cannot cause the error of the next.
    ASSERT_TRUE(make_tls_certificates(dir));
    damage();
    const Status checked = check_tls_certificates(files, system_clock::now());
    ASSERT_FALSE(checked) << reason;
    EXPECT_NE(checked.error().find(reason), std::string::npos) << checked.error();

    auto renewed = ensure_tls_certificates(dir);
    ASSERT_TRUE(renewed) << renewed.error();
    EXPECT_TRUE(renewed->made) << reason;
    EXPECT_TRUE(check_tls_certificates(files, system_clock::now())) << reason;
  }
}

TEST_F(TlsCertificatesTest, CertificatesNearTheirEndAreRenewed) {
  // With three days of life, the set is expired at five days and still has a day left at two.
  ASSERT_TRUE(make_tls_certificates(dir, days(3)));
  const Status later = check_tls_certificates(tls_files_in(dir), system_clock::now() + days(5));
  ASSERT_FALSE(later);
  EXPECT_NE(later.error().find("expires too soon"), std::string::npos) << later.error();
  EXPECT_TRUE(check_tls_certificates(tls_files_in(dir), system_clock::now() + days(2)));

  // A week is the least the reused certificates must have left.
  auto renewed = ensure_tls_certificates(dir);
  ASSERT_TRUE(renewed) << renewed.error();
  EXPECT_TRUE(renewed->made);
  EXPECT_TRUE(check_tls_certificates(renewed->files, system_clock::now() + days(60)));
}

TEST_F(TlsCertificatesTest, AFolderThatCannotBeMadeIsAClearError) {
  // A plain file where a parent folder is needed makes the creation fail whatever rights the user
  // has.
  testing::write_file(home.root() / "file", "x");
  auto made = make_tls_certificates(home.root() / "file" / "tls");
  ASSERT_FALSE(made);
  EXPECT_NE(made.error().find("cannot create"), std::string::npos) << made.error();
}

}  // namespace
}  // namespace quillory::bundle_tool
