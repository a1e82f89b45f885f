// The manifest fetch and the bundle download against a local distribution server.

#include <gtest/gtest.h>

#include "base/config.h"
#include "bundle_manager/download.h"
#include "bundle_manager/manifest.h"
#include "fixtures.h"
#include "support/dist_server.h"

namespace quillory::bundle_manager {
namespace {

using namespace std::chrono_literals;
using testing::DistServer;
using testing::EventLog;
using testing::Reply;

// A `std::string` so that it can be joined to a base URL with `+`, as the unreachable case below
// does.
const std::string kManifest(kManifestPath);

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Limits generous enough for a loaded test machine; the tests of the limits set their own.
ManifestFetch fetch_from(const DistServer& server) {
  return ManifestFetch{server.url(kManifest), testing::access_to(server), 30s, 30s};
}

constexpr std::string_view kValidManifest =
    R"({"version":"1.2.0","url":"http://127.0.0.1/b.zip","sha256":"ab","signature":"cd","size":5})";

TEST(ManifestFetch, ReadsTheManifestOverHttpAndHttps) {
  // `access_to` hands over what each server needs to be reached, so the same fetch has to work for
  // both transports.
  for (const auto transport : {DistServer::Transport::http, DistServer::Transport::https}) {
    DistServer server(transport);
    server.serve(kManifest, Reply{.body = std::string(kValidManifest)});
    auto manifest = fetch_manifest(fetch_from(server));
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "1.2.0");
    EXPECT_EQ(manifest->size, 5u);
  }
}

TEST(ManifestFetch, LabelsEachKindOfFailure) {
  DistServer server;
  const std::string url = server.url(kManifest);

  // Nothing has been served at the manifest path yet, so the server's own 404 is what comes back.
  // This has to run before the first `serve` call.
  auto missing = fetch_manifest(fetch_from(server));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "manifest HTTP 404 Not Found");

  // 599 has no standard reason phrase, so the message carries a placeholder where 404 has "Not
  // Found".
  server.serve(kManifest, Reply{.status = 599, .body = "?"});
  EXPECT_EQ(fetch_manifest(fetch_from(server)).error(), "manifest HTTP 599 <unknown status code>");

  server.serve(kManifest, Reply{.body = R"({"version":"1","url":"u","sha256":"s"})"});
  EXPECT_EQ(fetch_manifest(fetch_from(server)).error(),
            "manifest parse failed: error decoding response body for url (" + url + "): missing field `signature`");

  // Only the start is compared, as what follows is the JSON parser's own complaint about the text.
  server.serve(kManifest, Reply{.body = "<html>"});
  EXPECT_TRUE(starts_with(fetch_manifest(fetch_from(server)).error(),
                          "manifest parse failed: error decoding response body for url (" + url + "): "));

  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_local_port());
  // No extra certificate, but loopback HTTP is allowed, so the fetch gets as far as trying to
  // connect. The tail of the message is left open because it describes the connection error.
  auto unreachable = fetch_manifest(ManifestFetch{closed + kManifest, {"", true}, 30s, 30s});
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(starts_with(unreachable.error(),
                          "manifest fetch failed: error sending request for url (" + closed + kManifest + "): "))
      << unreachable.error();
}

TEST(ManifestFetch, AnUntrustedCertificateIsAFetchFailure) {
  DistServer server(DistServer::Transport::https);
  server.serve(kManifest, Reply{.body = std::string(kValidManifest)});
  // The empty access leaves out the server's root certificate, so the handshake fails although the
  // manifest itself is valid. That counts as a failure to send the request, not as a parse
  // failure.
  auto refused = fetch_manifest(ManifestFetch{server.url(kManifest), {}, 30s, 30s});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(starts_with(refused.error(),
                          "manifest fetch failed: error sending request for url (" + server.url(kManifest) + "): "))
      << refused.error();
}

TEST(ManifestFetch, AManifestOver64KiBIsRefusedUnreadOrAsSoonAsItIsOver) {
  DistServer server;
  // JSON allows trailing whitespace, so padding with spaces changes the size and nothing else. The
  // result is exactly `kManifestSizeCap` bytes long, 65536, and still parses.
  const std::string padded_to_cap =
      std::string(kValidManifest) + std::string(kManifestSizeCap - kValidManifest.size(), ' ');
  struct Case {
    std::string body;
    bool declare_length;
    bool accepted;
  };
  // The cap itself is accepted and one byte more is refused. The second row declares its 65537
  // bytes, so the length alone can refuse it. The third declares nothing, so only counting the
  // bytes as they arrive can stop it.
  for (const Case& c : {Case{padded_to_cap, true, true}, Case{padded_to_cap + " ", true, false},
                        Case{padded_to_cap + std::string(10'000'000, ' '), false, false}}) {
    SCOPED_TRACE(c.body.size());
    server.serve(kManifest, Reply{.body = c.body, .declare_length = c.declare_length});
    auto manifest = fetch_manifest(fetch_from(server));
    if (c.accepted) {
      EXPECT_TRUE(manifest) << manifest.error();
      continue;
    }
    ASSERT_FALSE(manifest);
    EXPECT_EQ(manifest.error(), "manifest parse failed: error decoding response body for url (" +
                                    server.url(kManifest) + "): the manifest is larger than 65536 bytes");
  }
}

TEST(ManifestFetch, BoundsTheHeadAndTheBodySeparately) {
  DistServer server;
  ManifestFetch fetch = fetch_from(server);
  fetch.head_timeout = 300ms;
  fetch.body_timeout = 300ms;

  // The head comes after 5 s against a limit of 300 ms, so the request itself times out and the
  // error is labelled a fetch failure.
  server.serve(kManifest, Reply{.body = std::string(kValidManifest), .head_delay = 5s});
  EXPECT_EQ(fetch_manifest(fetch).error(),
            "manifest fetch failed: error sending request for url (" + fetch.url + "): operation timed out");

  // Here the head arrives at once and the body stops after 10 bytes. The same timeout now counts
  // as a parse failure with a body error, which shows that the second limit is the one that fired.
  server.serve(kManifest, Reply{.body = std::string(kValidManifest), .stall_after = 10});
  EXPECT_EQ(fetch_manifest(fetch).error(),
            "manifest parse failed: request or response body error for url (" + fetch.url + "): operation timed out");

  // A head that takes longer than the body limit but within the head limit is fine.
  fetch.head_timeout = 10s;
  server.serve(kManifest, Reply{.body = std::string(kValidManifest), .head_delay = 500ms});
  EXPECT_TRUE(fetch_manifest(fetch));
}

// Gives each test its own server and builds manifests that point at it. The helpers take the log
// by reference, so several downloads in one test add their events to the same list, and a check
// for an empty log covers all the calls before it.
class BundleDownload : public ::testing::Test {
 protected:
  DistServer server;

  OtaManifest manifest_for(const std::string& path, std::optional<std::uint64_t> size = std::nullopt) {
    return OtaManifest{"1.0.0", std::nullopt, server.url(path), "", "", size};
  }
  Result<DownloadedArchive> download(const OtaManifest& manifest, EventLog& log, DownloadLimits limits = {}) {
    return download_bundle(manifest, log.reporter(), testing::access_to(server), limits);
  }
};

TEST_F(BundleDownload, TakesTheTotalFromTheResponseElseTheManifest) {
  const std::string body(3'000'000, 'b');
  server.serve("/sized.zip", Reply{.body = body});
  server.serve("/chunked.zip", Reply{.body = body, .declare_length = false});

  struct Case {
    std::string path;
    std::optional<std::uint64_t> manifest_size;
    std::optional<std::uint64_t> total;
  };
  // The response's length wins where there is one: 3,000,000 is told although the manifest says
  // 4,000,000. A chunked response falls back to the manifest's 5,000,000, and ending below that is
  // no failure here. With neither, the total stays unknown.
  for (const Case& c : {Case{"/sized.zip", 4'000'000, 3'000'000}, Case{"/chunked.zip", 5'000'000, 5'000'000},
                        Case{"/chunked.zip", std::nullopt, std::nullopt}}) {
    EventLog log;
    auto archive = download(manifest_for(c.path, c.manifest_size), log);
    ASSERT_TRUE(archive) << archive.error();
    EXPECT_EQ(archive->bytes.size(), body.size());
    EXPECT_EQ(archive->sha256, sha256_hex(archive->bytes));
    const auto events = log.downloads();
    // The first event tells zero bytes and the last the whole body. How many come between depends
    // on timing, so only their order is checked: the count may not go down.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().downloaded, 0u);
    EXPECT_EQ(events.back().downloaded, body.size());
    for (const auto& event : events) EXPECT_EQ(event.total, c.total) << c.path;
    for (std::size_t i = 1; i < events.size(); ++i) EXPECT_LE(events[i - 1].downloaded, events[i].downloaded);
  }
}

TEST_F(BundleDownload, LabelsFailuresBeforeAndDuringTheBody) {
  EventLog log;
  // Nothing is served at this path. The HTTP error comes before any progress is reported, so the
  // log stays empty.
  EXPECT_EQ(download(manifest_for("/nothing.zip"), log).error(), "bundle HTTP 404 Not Found");
  EXPECT_TRUE(log.events.empty());

  for (const std::string& url : {std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/b.zip")}) {
    // Called directly because `manifest_for` would put the server's address in front of the path,
    // and these URLs need a scheme of their own.
    auto refused = download_bundle(OtaManifest{"1", std::nullopt, url, "", "", std::nullopt}, log.reporter(),
                                   testing::access_to(server));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(starts_with(refused.error(), "bundle download failed: error sending request for url (" + url + "): "))
        << refused.error();
  }
  // The first URL is plain HTTP and acceptable; the target of the redirect is not. The scheme
  // therefore has to be checked again on each redirect, and the failure has its own label.
  server.serve("/redirect.zip", Reply{.status = 302, .location = "file:///etc/passwd"});
  EXPECT_TRUE(starts_with(download(manifest_for("/redirect.zip"), log).error(),
                          "bundle download failed: error following redirect for url ("));
  EXPECT_TRUE(log.events.empty());

  DownloadLimits limits;
  // This limit serves both cases below: the read that stalls in the middle of the body and the
  // head that does not come in time.
  limits.read_timeout = 300ms;
  // A stalled read is resumed like a dropped connection; the last stall's text is the error.
  limits.sleep = [](std::chrono::milliseconds) {};
  server.serve("/stalls.zip", Reply{.body = std::string(100'000, 's'), .stall_after = 50'000});
  auto stalled = download(manifest_for("/stalls.zip"), log, limits);
  EXPECT_EQ(stalled.error(), "bundle download interrupted: request or response body error for url (" +
                                 server.url("/stalls.zip") + "): operation timed out");
  ASSERT_FALSE(log.downloads().empty());
  EXPECT_EQ(log.downloads().front(), (OtaDownloading{0, 100'000}));

  // No body ever starts, so this is a failed download and not an interrupted one.
  server.serve("/late.zip", Reply{.body = "x", .head_delay = 5s});
  EXPECT_EQ(
      download(manifest_for("/late.zip"), log, limits).error(),
      "bundle download failed: error sending request for url (" + server.url("/late.zip") + "): operation timed out");
}

TEST_F(BundleDownload, RefusesBodiesOverTheCap) {
  DownloadLimits limits;
  // The cap is inclusive: 1,000,000 bytes pass and 1,000,001 are refused. The body at the cap is
  // sent without a length, so it is judged by what arrives.
  limits.size_cap = 1'000'000;
  server.serve("/exact.zip", Reply{.body = std::string(1'000'000, 'e'), .declare_length = false});
  server.serve("/over.zip", Reply{.body = std::string(1'000'001, 'o')});
  EventLog log;
  auto exact = download(manifest_for("/exact.zip"), log, limits);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->bytes.size(), 1'000'000u);
  EXPECT_EQ(download(manifest_for("/over.zip"), log, limits).error(), "bundle exceeds maximum size");
}

TEST_F(BundleDownload, ADeclaredLengthOverTheManifestsSizeIsRefusedBeforeTheBodyIsRead) {
  server.serve("/long.zip", Reply{.body = std::string(2'000'000, 'l')});
  EventLog log;
  // With the default limits the manifest's size is the tighter bound: 2,000,000 declared against
  // 1,000,000 stated. The empty log shows that the refusal comes before the first progress event.
  EXPECT_EQ(download(manifest_for("/long.zip", 1'000'000), log).error(), "bundle exceeds maximum size");
  EXPECT_TRUE(log.events.empty());
}

}  // namespace
}  // namespace quillory::bundle_manager
