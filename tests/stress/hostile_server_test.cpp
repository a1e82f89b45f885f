// Servers that break the rules, with an installed bundle: each ends the update attempt with the text of
// the step it broke, and the installed bundle stays the one to run, untouched.

#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include <fmt/format.h>

#include "bundle_manager/bundle_store.h"
#include "bundle_manager/fixtures.h"
#include "bundle_manager/update_flow.h"
#include "bundle_manager/verification.h"
#include "bundle_tool/tls_certificates.h"
#include "raw_server.h"
#include "support/dist_server.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quillory::bundle_manager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DistServer;
using testing::EventLog;
using testing::http_head;
using testing::RawServer;
using testing::Reply;

const std::string kManifest(kManifestPath);
constexpr std::string_view kSkipped = "OTA update skipped, running cached v1.0.0: ";

// An HTTPS server with certificate files of the test's choosing, serving one manifest.
class TlsManifestServer {
 public:
  TlsManifestServer(const fs::path& cert, const fs::path& key, std::string manifest)
      : server_(cert.c_str(), key.c_str()) {
    server_.Get(kManifest, [manifest](const httplib::Request&, httplib::Response& response) {
      response.set_content(manifest, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~TlsManifestServer() {
    server_.stop();
    thread_.join();
  }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
};

class HostileServers : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::LogCapture logs;
  testing::Publisher publisher{home.root() / "publisher"};
  fs::path store = home.app_data() / "bundles";
  ActiveBundle cached = install_cached();
  // The release the servers offer; its manifest's url is set once the archive's server is listening.
  testing::Release release = publisher.make_release("1.1.0", "http://127.0.0.1:1/b.zip");
  std::string archive{release.archive.begin(), release.archive.end()};
  DistServer dist;

  ActiveBundle install_cached() {
    const fs::path dir = store / "v1.0.0";
    testing::write_file(dir / "server.js", "// cached 1.0.0");
    EXPECT_TRUE(write_active("1.0.0", dir));
    return ActiveBundle{"1.0.0", dir};
  }

  BuildSettings settings_for(const std::string& dist_url, const std::string& extra_ca_file = "") const {
    return BuildSettings{dist_url, "quillory.test", publisher.public_key_hex(), extra_ca_file};
  }

  // The manifest of the release on `dist`, naming `archive_url`.
  BuildSettings offer_archive_at(const std::string& archive_url) {
    release.manifest.url = archive_url;
    dist.serve(kManifest, Reply{.body = testing::manifest_json(release.manifest)});
    return settings_for(dist.base_url());
  }

  // Runs the update flow; expects it to keep the installed bundle as it was and returns why it did.
  std::string skipped_because(const BuildSettings& settings,
                              const UpdateLimits& limits = testing::patient_update_limits()) {
    const std::size_t before = logs.matching(std::string(kSkipped)).size();
    EventLog events;
    auto result = ensure_engine_bundle(settings, "1.0.0", events.reporter(), limits);
    EXPECT_EQ(result, Result<ActiveBundle>(cached)) << (result ? "" : result.error());
    EXPECT_EQ(read_active(), cached);
    EXPECT_EQ(testing::read_file(cached.path / "server.js"), "// cached 1.0.0");
    EXPECT_FALSE(fs::exists(store / "v1.1.0"));
    const auto warnings = logs.matching(std::string(kSkipped));
    if (warnings.size() != before + 1) {
      ADD_FAILURE() << "expected one more warning, found " << warnings.size() - before;
      return {};
    }
    return warnings.back().message.substr(kSkipped.size());
  }
};

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(ProductionLimits, AreTheOnesTheUpdatePathPromises) {
  // The program calls the update flow without limits of its own, so it runs with exactly these.
  const UpdateLimits limits;
  EXPECT_EQ(limits.manifest_head_timeout, 2500ms);
  EXPECT_EQ(limits.manifest_body_timeout, 2500ms);
  EXPECT_EQ(limits.download.connect_timeout, 15s);
  EXPECT_EQ(limits.download.read_timeout, 1800s);
  EXPECT_EQ(limits.download.chunk_size, 262'144u);
  EXPECT_EQ(limits.download.size_cap, 1'073'741'824u);
  EXPECT_EQ(limits.download.throttle, 100ms);
}

TEST_F(HostileServers, AnEndlessBodyIsCutOffOnceItExceedsTheManifestsSize) {
  RawServer raw([this](RawServer::Connection& client) {
    client.read_request();
    if (!client.send(http_head("200 OK")) || !client.send(archive)) return;
    // Without end (bounded at 2 GiB for the test's sake), until the client hangs up.
    const std::string more(64 * 1024, 'x');
    for (int i = 0; i < 32 * 1024 && client.send(more); ++i) {
    }
  });
  EXPECT_EQ(skipped_because(offer_archive_at(raw.url("/b.zip"))), "bundle exceeds maximum size");
  // What the sockets buffered is all that went out after the size was passed.
  EXPECT_LT(raw.bytes_sent(), archive.size() + 64u * 1024 * 1024) << raw.bytes_sent();
}

TEST_F(HostileServers, OnlyTheDeclaredLengthIsTakenFromALongerBody) {
  const std::size_t declared = archive.size() / 2;
  RawServer raw([this, declared](RawServer::Connection& client) {
    client.read_request();
    client.send(http_head("200 OK", {fmt::format("Content-Length: {}", declared)}) + archive +
                std::string(1 << 20, 'x'));
  });
  const std::vector<std::uint8_t> taken(release.archive.begin(),
                                        release.archive.begin() + static_cast<std::ptrdiff_t>(declared));
  EXPECT_EQ(skipped_because(offer_archive_at(raw.url("/b.zip"))),
            fmt::format("SHA-256 mismatch (expected {}, got {})", release.manifest.sha256, sha256_hex(taken)));
}

TEST_F(HostileServers, ABodyThatEndsEarlyIsAnInterruptedDownload) {
  RawServer raw([this](RawServer::Connection& client) {
    client.read_request();
    client.send(http_head("200 OK", {fmt::format("Content-Length: {}", archive.size())}) +
                archive.substr(0, archive.size() / 2));
  });
  const std::string url = raw.url("/b.zip");
  const std::string reason = skipped_because(offer_archive_at(url));
  EXPECT_TRUE(
      starts_with(reason, "bundle download interrupted: request or response body error for url (" + url + "): "))
      << reason;
}

TEST_F(HostileServers, AServerThatAcceptsAndNeverAnswersCostsOnlyTheTimeLimit) {
  RawServer silent([](RawServer::Connection& client) { client.hold(); });

  // The manifest with the production limit itself.
  const BuildSettings settings = settings_for(silent.url(""));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(skipped_because(settings, UpdateLimits{}), "manifest fetch failed: error sending request for url (" +
                                                           settings.manifest_url() + "): operation timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "the fetch hung";

  // The bundle's limit is half an hour; a shorter one shows the same path.
  UpdateLimits limits = testing::patient_update_limits();
  limits.download.read_timeout = 1s;
  const std::string url = silent.url("/b.zip");
  EXPECT_EQ(skipped_because(offer_archive_at(url), limits),
            "bundle download failed: error sending request for url (" + url + "): operation timed out");
}

TEST_F(HostileServers, RedirectLoopsAndRedirectsToOtherSchemesAreRefused) {
  struct Case {
    std::string where;  // "manifest" or "bundle"
    std::string location;
  };
  for (const Case& c : {Case{"manifest", "loop"}, Case{"manifest", "file:///etc/passwd"}, Case{"bundle", "loop"},
                        Case{"bundle", "ftp://127.0.0.1/b.zip"}}) {
    SCOPED_TRACE(c.where + " to " + c.location);
    const std::string path = c.where == "manifest" ? kManifest : "/b.zip";
    const std::string url = dist.url(path);
    const BuildSettings settings = offer_archive_at(dist.url("/b.zip"));
    dist.serve(path, Reply{.status = 302, .location = c.location == "loop" ? url : c.location});
    const std::string label = c.where == "manifest" ? "manifest fetch failed" : "bundle download failed";
    const std::string reason = skipped_because(settings);
    EXPECT_TRUE(starts_with(reason, label + ": error following redirect for url (" + url + ")")) << reason;
  }
}

TEST_F(HostileServers, HugeAndDeeplyNestedManifestsAreParseFailures) {
  std::string huge = "[";
  while (huge.size() < 10u * 1024 * 1024) huge += "1234567,";
  huge += "0]";
  const int depth = 100'000;
  std::string nested_objects;
  for (int i = 0; i < depth; ++i) nested_objects += R"({"version":)";
  nested_objects += "1" + std::string(depth, '}');

  const std::string url = dist.url(kManifest);
  const std::string decode = "manifest parse failed: error decoding response body for url (" + url + "): ";
  struct Case {
    std::string body;
    std::string reason;
  };
  for (const Case& c : {Case{huge, decode + "invalid type: sequence, expected a manifest object"},
                        Case{std::string(depth, '[') + std::string(depth, ']'),
                             decode + "invalid type: sequence, expected a manifest object"},
                        Case{nested_objects, decode + "invalid type: map, expected a string (field `version`)"}}) {
    SCOPED_TRACE(c.body.substr(0, 20));
    dist.serve(kManifest, Reply{.body = c.body});
    EXPECT_EQ(skipped_because(settings_for(dist.base_url())), c.reason);
  }
}

TEST_F(HostileServers, CertificatesForAnotherNameOrPastTheirEndAreRefused) {
  const std::string manifest = testing::manifest_json(release.manifest);

  // A certificate the client trusts, but for another name.
  const fs::path other = home.root() / "other";
  fs::create_directories(other);
  testing::run_command(testing::openssl_program() + " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes" +
                       " -subj /CN=other.example -addext subjectAltName=DNS:other.example -days 2 -keyout " +
                       testing::shell_quote((other / "key.pem").string()) + " -out " +
                       testing::shell_quote((other / "cert.pem").string()) + " 2>&1");
  {
    TlsManifestServer server(other / "cert.pem", other / "key.pem", manifest);
    const std::string reason = skipped_because(settings_for(server.base_url(), (other / "cert.pem").string()));
    EXPECT_TRUE(starts_with(
        reason, "manifest fetch failed: error sending request for url (" + server.base_url() + kManifest + "): "))
        << reason;
    EXPECT_NE(reason.find("subject name"), std::string::npos) << reason;
  }

  // The right name from a trusted root, but expired half an hour ago.
  auto expired = bundle_tool::make_tls_certificates(home.root() / "expired", -std::chrono::seconds(1800));
  ASSERT_TRUE(expired) << expired.error();
  {
    TlsManifestServer server(expired->server_cert_file, expired->server_key_file, manifest);
    const std::string reason = skipped_because(settings_for(server.base_url(), expired->ca_file.string()));
    EXPECT_TRUE(starts_with(
        reason, "manifest fetch failed: error sending request for url (" + server.base_url() + kManifest + "): "))
        << reason;
    EXPECT_NE(reason.find("expired"), std::string::npos) << reason;
  }
}

}  // namespace
}  // namespace quillory::bundle_manager
