// Servers that break the rules, with an installed bundle: each ends the update attempt with the text of
// the step it broke, and the installed bundle stays the one to run, untouched.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/utf8.h"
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

// A string of its own, so that it can be joined to URLs with `+`.
const std::string kManifest(kManifestPath);
// The start of the warning logged when an update is given up; `skipped_because` cuts it off and
// returns what follows.
constexpr std::string_view kSkipped = "OTA update skipped, running cached v1.0.0: ";

// An HTTPS server with certificate files of the test's choosing, serving one manifest.
class TlsManifestServer {
 public:
  TlsManifestServer(const fs::path& cert, const fs::path& key, std::string manifest)
      : server_(cert.c_str(), key.c_str()) {
    // The handler keeps its own copy of the manifest, because the parameter is gone once the
    // constructor returns.
    server_.Get(kManifest, [manifest](const httplib::Request&, httplib::Response& response) {
      response.set_content(manifest, "application/json");
    });
    // Binding comes before the thread starts, so `port_` is set and `base_url()` can be used as
    // soon as the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // Stopping makes `listen_after_bind` return, which the join waits for. Without the join,
  // destroying a running `std::thread` would end the test program.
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

// An installed 1.0.0 and a release 1.1.0 to offer. Member order matters, as members are
// initialised from the top: `store` needs `home`, `cached` needs `store` through `install_cached`,
// and `archive` copies the bytes of `release`. A test usually points the release at its server
// with `offer_archive_at` and passes the settings to `skipped_because`, which runs the flow and
// checks that the installation is unchanged.
class HostileServers : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::LogCapture logs;
  testing::Publisher publisher{home.root() / "publisher"};
  fs::path store = home.app_data() / "bundles";
  ActiveBundle cached = install_cached();
  // The release the servers offer; its manifest's url is set once the archive's server is listening.
  testing::Release release = publisher.make_release("1.1.0", "http://127.0.0.1:1/b.zip");
  // The same bytes as a string, the form in which the raw servers slice and send them.
  std::string archive{release.archive.begin(), release.archive.end()};
  DistServer dist;

  // Writes a bundle of one file and makes it the active one. The file's text must stay the one
  // `skipped_because` compares with. The check is an EXPECT because ASSERT returns without a value
  // and cannot be used in a function that returns one.
  ActiveBundle install_cached() {
    const fs::path dir = store / "v1.0.0";
    testing::write_file(dir / "server.js", "// cached 1.0.0");
    EXPECT_TRUE(write_active("1.0.0", dir));
    return ActiveBundle{"1.0.0", dir};
  }

  // Plain http to 127.0.0.1 is allowed unless the server has roots of its own.
  BuildSettings settings_for(const std::string& dist_url, const fs::path& ca_file = {}) const {
    // The last field is `loopback_http`. Passing roots therefore also turns plain http off, which
    // the test of refused http addresses relies on.
    return BuildSettings{dist_url, "quillory.test", publisher.public_key_hex(),
                         ca_file.empty() ? "" : testing::read_file(ca_file), ca_file.empty()};
  }

  // The manifest of the release on `dist`, naming `archive_url`.
  BuildSettings offer_archive_at(const std::string& archive_url) {
    // The order matters: first the url, then the signature, and last the JSON that carries both.
    // The change to `release` stays for later calls in the same test.
    release.manifest.url = archive_url;
    publisher.sign_manifest(release.manifest);
    dist.serve(kManifest, Reply{.body = testing::manifest_json(release.manifest)});
    return settings_for(dist.base_url());
  }

  // Runs the update flow; expects it to keep the installed bundle as it was and returns why it did.
  std::string skipped_because(const BuildSettings& settings,
                              const UpdateLimits& limits = testing::patient_update_limits()) {
    // One capture serves the whole test and several calls may share it, so this run's warning is
    // found by counting from here.
    const std::size_t before = logs.matching(std::string(kSkipped)).size();
    EventLog events;
    auto result = ensure_engine_bundle(settings, "1.0.0", events.reporter(), limits);
    // A failed update is no error for the caller: the result holds the installed bundle, and the
    // reason is found only in the log.
    EXPECT_EQ(result, Result<ActiveBundle>(cached)) << (result ? "" : result.error());
    EXPECT_EQ(read_active(), cached);
    EXPECT_EQ(testing::read_file(cached.path / "server.js"), "// cached 1.0.0");
    EXPECT_FALSE(fs::exists(store / "v1.1.0"));
    const auto warnings = logs.matching(std::string(kSkipped));
    // Leaves before `back()`, which is undefined on an empty list. The empty reason returned then
    // fails the caller's comparison too.
    if (warnings.size() != before + 1) {
      ADD_FAILURE() << "expected one more warning, found " << warnings.size() - before;
      return {};
    }
    // Cutting by length relies on the message beginning with the prefix.
    return warnings.back().message.substr(kSkipped.size());
  }
};

// With 0 as its last position, `rfind` can match only at the start and does not search the rest of
// the text.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(ProductionLimits, AreTheOnesTheUpdatePathPromises) {
  // The program calls the update flow without limits of its own, so it runs with exactly these.
  const UpdateLimits limits;
  EXPECT_EQ(limits.manifest_head_timeout, 2500ms);
  EXPECT_EQ(limits.manifest_body_timeout, 2500ms);
  EXPECT_EQ(limits.download.connect_timeout, 15s);
  EXPECT_EQ(limits.download.read_timeout, 1800s);
  // 262,144 bytes are 256 KiB; the cap on the next line is 1024 * 1024 * 1024 bytes, 1 GiB.
  EXPECT_EQ(limits.download.chunk_size, 262'144u);
  EXPECT_EQ(limits.download.size_cap, 1'073'741'824u);
  EXPECT_EQ(limits.download.throttle, 100ms);
  // Four waits mean at most four retries, so five requests in all. The case "five drops" below
  // uses them up.
  EXPECT_EQ(limits.download.retry_waits, (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s}));
  EXPECT_EQ(limits.download.minimum_speed.bytes_per_second, 1024u);
  EXPECT_EQ(limits.download.minimum_speed.window, 30s);
  EXPECT_EQ(limits.manifest_minimum_speed.bytes_per_second, 1024u);
  EXPECT_EQ(limits.manifest_minimum_speed.window, 30s);
}

TEST_F(HostileServers, AServerThatTricklesIsLeftAfterTheSpeedWindow) {
  RawServer raw([this](RawServer::Connection& client) {
    client.read_request();
    if (!client.send(http_head("200 OK", {fmt::format("Content-Length: {}", archive.size())}))) return;
    // One byte every 200 ms: the 1,800 s read limit alone would never end this.
    for (std::size_t i = 0; i < archive.size() && client.send(archive.substr(i, 1)); ++i) {
      std::this_thread::sleep_for(200ms);
    }
  });
  UpdateLimits limits = testing::patient_update_limits();
  // The window is cut from 30 s to 2 s. One byte every 200 ms is 5 bytes per second, far below the
  // 1024 asked for.
  limits.download.minimum_speed = {1024, 2s};
  const std::string url = raw.url("/b.zip");
  const auto started = std::chrono::steady_clock::now();
  const std::string reason = skipped_because(offer_archive_at(url), limits);
  EXPECT_TRUE(starts_with(
      reason, "bundle download interrupted: request or response body error for url (" + url + "): Operation too slow"))
      << reason;
  // The production window of 30 s could not meet this bound, so it also shows that the shorter
  // window was the one applied.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

TEST_F(HostileServers, PlainHttpIsRefusedForTheManifestTheBundleAndEveryRedirect) {
  DistServer secure(DistServer::Transport::https);
  const fs::path roots = secure.certificates()->ca_file;
  BuildSettings settings = settings_for(secure.base_url(), roots);
  const std::string plain_archive = dist.url("/b.zip");
  // The plain server really has both files. A client that went there would be answered and
  // counted, which gives the zero at the end of the test its meaning.
  dist.serve("/b.zip", Reply{.body = archive});
  dist.serve(kManifest, Reply{.body = testing::manifest_json(release.manifest)});

  struct Case {
    std::string name;
    // Arranging is put off until the case runs, because the cases share `secure` and replace what
    // it serves under the same paths. Done for all cases in advance, only the last arrangement
    // would remain.
    std::function<BuildSettings()> arrange;
    std::string reason_start;
  };
  // Does the work of `offer_archive_at` on the https server, which needs settings with roots of
  // its own.
  auto offer = [&](const std::string& archive_url) {
    release.manifest.url = archive_url;
    publisher.sign_manifest(release.manifest);
    secure.serve(kManifest, Reply{.body = testing::manifest_json(release.manifest)});
  };
  const Case cases[] = {
      {"an http distribution server",
       [&] {
         // A copy with only the address changed: it keeps the roots and, with them, the ban on
         // plain http.
         BuildSettings plain = settings;
         plain.dist_url = dist.base_url();
         return plain;
       },
       "manifest fetch failed: error sending request for url (" + dist.url(kManifest) +
           "): URL scheme \"http\" is not allowed (only https is allowed)"},
      {"a manifest redirected to http",
       [&] {
         secure.serve(kManifest, Reply{.status = 302, .location = dist.url(kManifest)});
         return settings;
       },
       "manifest fetch failed: error following redirect for url (" + secure.url(kManifest) + ")"},
      {"an http archive url",
       [&] {
         offer(plain_archive);
         return settings;
       },
       "bundle download failed: error sending request for url (" + plain_archive +
           "): URL scheme \"http\" is not allowed (only https is allowed)"},
      {"an archive redirected to http",
       [&] {
         offer(secure.url("/b.zip"));
         secure.serve("/b.zip", Reply{.status = 301, .location = plain_archive});
         return settings;
       },
       "bundle download failed: error following redirect for url (" + secure.url("/b.zip") + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reason = skipped_because(c.arrange());
    EXPECT_TRUE(starts_with(reason, c.reason_start)) << reason;
  }
  // The refusal has to come before a request is sent; an error raised after the plain server had
  // answered would leave a count here.
  EXPECT_EQ(dist.requests("/b.zip") + dist.requests(kManifest), 0u) << "plain http was asked";
}

TEST_F(HostileServers, AnEndlessBodyIsCutOffOnceItExceedsTheManifestsSize) {
  RawServer raw([this](RawServer::Connection& client) {
    client.read_request();
    // The body begins with the genuine archive and no length is declared, so the first thing wrong
    // with it is the byte after the manifest's size.
    if (!client.send(http_head("200 OK")) || !client.send(archive)) return;
    // Without end (bounded at 2 GiB for the test's sake), until the client hangs up.
    const std::string more(64 * 1024, 'x');
    // 32 * 1024 blocks of 64 KiB make the 2 GiB. The sending happens in the condition, and a
    // failed send ends the loop.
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
    // The head promises half the archive, but the whole of it and 1 MiB more follow in the same
    // send.
    client.send(http_head("200 OK", {fmt::format("Content-Length: {}", declared)}) + archive +
                std::string(1 << 20, 'x'));
  });
  const std::vector<std::uint8_t> taken(release.archive.begin(),
                                        release.archive.begin() + static_cast<std::ptrdiff_t>(declared));
  // The hash in the message tells which bytes were kept: one more or one fewer would give another
  // value. A declared length below the manifest's size thus ends at the hash check.
  EXPECT_EQ(skipped_because(offer_archive_at(raw.url("/b.zip"))),
            fmt::format("SHA-256 mismatch (expected {}, got {})", release.manifest.sha256, sha256_hex(taken)));
}

// An archive server whose connections drop: the n-th answer stops (and the connection closes) once it
// has sent the archive up to the n-th cut, given in percent of the archive.
struct DroppingServer {
  enum class Ranges {
    honoured,          // a 206 for the rest, or the whole archive when If-Range names another
    answered_whole,    // every request gets 200 and the whole archive
    if_range_ignored,  // a 206 for the rest, whatever If-Range names
  };
  Ranges ranges = Ranges::honoured;
  // Indexed by the number of the request, from 0. Requests beyond the list are answered to the
  // end, so {30} breaks off the first answer and lets the second finish.
  std::vector<int> cuts;
  // A new ETag for every answer, as if the archive were replaced between requests.
  bool etag_changes = false;
};

// What one request asked for: `range_from` is empty when it wanted the whole file, `if_range` when
// it sent no such field.
struct RequestSeen {
  std::optional<std::uint64_t> range_from;
  std::string if_range;
};

// Searches a lower-case copy but cuts the value from the original. The name is thus found in any
// spelling, while an ETag keeps its own, which the comparison with the server's ETag needs.
std::optional<std::string> request_field(const std::string& request, const std::string& name) {
  const std::string lower = ascii_lower(request);
  const auto at = lower.find("\r\n" + ascii_lower(name) + ": ");
  if (at == std::string::npos) return std::nullopt;
  // The 4 stands for the line break before the name and the colon and space after it. With "Range"
  // found at 50, the value starts at 50 + 5 + 4 = 59.
  const auto start = at + name.size() + 4;
  return request.substr(start, request.find("\r\n", start) - start);
}

// Each case runs one update against a server that breaks off its answers, then compares three
// traces of it: the requests the server saw, the waits the client asked for, and the log records
// of the resumptions. All three must tell the same story, so a new case needs matching values in
// `requests`, `resumed_at` and `cuts`.
TEST_F(HostileServers, ADroppedConnectionIsResumedWhereItBrokeOff) {
  using Ranges = DroppingServer::Ranges;
  struct Case {
    std::string name;
    DroppingServer server;
    bool installed;
    std::size_t requests;
    std::vector<int> resumed_at;  // percent of the archive, one info record each
    // Checked only in cases that end with an installed bundle.
    int starts_from_zero;         // Downloading events at 0: 1, or 2 when the download started over
  };
  const std::vector<Case> cases = {
      {"a drop at 30 %", {Ranges::honoured, {30}}, true, 2, {30}, 1},
      {"a drop at 60 %", {Ranges::honoured, {60}}, true, 2, {60}, 1},
      {"a drop at 90 %", {Ranges::honoured, {90}}, true, 2, {90}, 1},
      {"drops at 30, 60 and 90 %", {Ranges::honoured, {30, 60, 90}}, true, 4, {30, 60, 90}, 1},
      {"every range answered with the whole archive", {Ranges::answered_whole, {50}}, true, 2, {50}, 2},
      {"an ETag that changes, with If-Range", {Ranges::honoured, {40}, true}, true, 2, {40}, 2},
      // The 206 for the old rest cannot be appended: the whole archive is asked for again.
      {"an ETag that changes, without If-Range", {Ranges::if_range_ignored, {40}, true}, true, 3, {40}, 2},
      {"five drops", {Ranges::honoured, {10, 20, 30, 40, 50}}, false, 5, {10, 20, 30, 40}, 1},
      {"whole answers and a second drop: no second start", {Ranges::answered_whole, {50, 50}}, false, 3, {50, 50}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture. Without this reset, a case that follows a successful one would
    // find 1.1.0 installed and active, and would have nothing to download.
    fs::remove_all(store / "v1.1.0");
    ASSERT_TRUE(write_active(cached.version, cached.path));
    // Guards `seen`, which the server's handler fills and the checks at the end of the case read.
    std::mutex mutex;
    std::vector<RequestSeen> seen;
    RawServer raw([&](RawServer::Connection& client) {
      const std::string request = client.read_request();
      std::size_t index = 0;
      RequestSeen asked;
      if (const auto range = request_field(request, "Range")) {
        // Skips the unit; `stoull` then stops at the hyphen, so "bytes=1200-" gives 1200.
        asked.range_from = std::stoull(range->substr(std::string_view("bytes=").size()));
      }
      asked.if_range = request_field(request, "If-Range").value_or("");
      {
        std::lock_guard lock(mutex);
        // The number is taken and the entry added under one lock, so no two connections get the
        // same number. It selects the ETag and the cut of this answer.
        index = seen.size();
        seen.push_back(asked);
      }
      const std::string etag = fmt::format("\"v{}\"", c.server.etag_changes ? index : 0);
      // Decides between a 206 and a 200. When ETags change, the second request names "v0" in
      // If-Range while the server is at "v1": `honoured` then sends the whole archive,
      // `if_range_ignored` still sends the rest.
      const bool partial =
          asked.range_from && c.server.ranges != Ranges::answered_whole &&
          (c.server.ranges == Ranges::if_range_ignored || asked.if_range.empty() || asked.if_range == etag);
      const std::size_t from = partial ? *asked.range_from : 0;
      // The declared length covers everything asked for, even if the answer will be cut; that is
      // how the client can tell a drop from a complete body. Content-Range names the last byte
      // inclusively: from 300 of 1000 it is "bytes 300-999/1000" with a length of 700.
      std::string head =
          partial ? http_head("206 Partial Content",
                              {fmt::format("Content-Length: {}", archive.size() - from), "ETag: " + etag,
                               fmt::format("Content-Range: bytes {}-{}/{}", from, archive.size() - 1, archive.size())})
                  : http_head("200 OK", {fmt::format("Content-Length: {}", archive.size()), "ETag: " + etag});
      std::size_t to = archive.size();
      // The percentage is of the whole archive, not of this answer. With 1000 bytes and cuts {30,
      // 60}, the first answer carries bytes 0 to 299 and the second, asked to go on from 300, ends
      // after 599.
      if (index < c.server.cuts.size()) to = archive.size() * static_cast<std::size_t>(c.server.cuts[index]) / 100;
      // A cut at or before `from` sends the head alone; the unsigned subtraction would otherwise
      // wrap to a huge length. The connection closes when the handler returns.
      client.send(head + archive.substr(from, to > from ? to - from : 0));
    });
    std::vector<std::chrono::milliseconds> waits;
    UpdateLimits limits = testing::patient_update_limits();
    // The waits are noted instead of slept, so the 1 + 2 + 4 + 8 seconds of the longest case cost
    // no time.
    limits.download.sleep = [&waits](std::chrono::milliseconds wait) { waits.push_back(wait); };
    // Records of earlier cases are still in the capture; the checks below begin after them.
    const std::size_t records_before = logs.matching("bundle download resumes at byte").size();
    const std::string url = raw.url("/b.zip");

    // `skipped_because` demands that 1.0.0 stays active, so a case that ends with an installation
    // has to run the flow itself.
    if (c.installed) {
      const BuildSettings settings = offer_archive_at(url);
      EventLog events;
      auto result = ensure_engine_bundle(settings, "1.0.0", events.reporter(), limits);
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->version, "1.1.0");
      EXPECT_EQ(read_active(), *result);
      EXPECT_TRUE(fs::exists(result->path / "server.js"));
      const auto downloads = events.downloads();
      EXPECT_EQ(std::ranges::count(downloads, 0u, &OtaDownloading::downloaded), c.starts_from_zero);
      EXPECT_EQ(downloads.back().downloaded, archive.size());
      // A download that starts over falls back to 0, so its counts rise throughout only when there
      // was a single start.
      if (c.starts_from_zero == 1) {
        // The page's progress goes on from where it was.
        EXPECT_TRUE(std::ranges::is_sorted(downloads, {}, &OtaDownloading::downloaded));
      }
    } else {
      EXPECT_TRUE(starts_with(skipped_because(offer_archive_at(url), limits),
                              "bundle download interrupted: request or response body error for url (" + url + "): "));
    }

    EXPECT_EQ(raw.connections(), c.requests);
    std::vector<std::chrono::milliseconds> expected_waits = {1s, 2s, 4s, 8s};
    // There is one wait between two requests, so three requests leave {1s, 2s}. With at most five
    // requests, `resize` only shortens the list.
    expected_waits.resize(c.requests - 1);
    EXPECT_EQ(waits, expected_waits);
    const auto records = logs.matching("bundle download resumes at byte");
    // An ASSERT, because the loop below indexes `records` by the number of resumptions.
    ASSERT_EQ(records.size() - records_before, c.resumed_at.size());
    std::lock_guard lock(mutex);
    std::size_t resumption = 0;
    // Starts at 1 because the first request has nothing to resume.
    for (std::size_t i = 1; i < seen.size(); ++i) {
      // A later request without a range is the fresh start after an unusable 206. It is no
      // resumption and has no record.
      if (!seen[i].range_from) continue;
      ASSERT_LT(resumption, c.resumed_at.size());
      // Computed with the same integer division as the server's cut, so both round down to the
      // same byte.
      const std::uint64_t offset = archive.size() * static_cast<std::size_t>(c.resumed_at[resumption]) / 100;
      EXPECT_EQ(*seen[i].range_from, offset);
      EXPECT_FALSE(seen[i].if_range.empty());
      const auto& record = records[records_before + resumption];
      EXPECT_EQ(record.level, spdlog::level::info);
      EXPECT_TRUE(starts_with(record.message, fmt::format("bundle download resumes at byte {} ", offset)))
          << record.message;
      ++resumption;
    }
    // The loop alone would pass if an expected resumption had not been requested.
    EXPECT_EQ(resumption, c.resumed_at.size());
  }
}

TEST_F(HostileServers, AServerThatAcceptsAndNeverAnswersCostsOnlyTheTimeLimit) {
  RawServer silent([](RawServer::Connection& client) { client.hold(); });

  // The manifest with the production limit itself.
  const BuildSettings settings = settings_for(silent.url(""));
  const auto started = std::chrono::steady_clock::now();
  // Default limits on purpose: the manifest's 2.5 s are short enough to wait out. The bound of 60
  // s below only tells a time-out from a hang.
  EXPECT_EQ(skipped_because(settings, UpdateLimits{}), "manifest fetch failed: error sending request for url (" +
                                                           settings.manifest_url() + "): operation timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s) << "the fetch hung";

  // The bundle's limit is half an hour; a shorter one shows the same path.
  UpdateLimits limits = testing::patient_update_limits();
  limits.download.read_timeout = 1s;
  const std::string url = silent.url("/b.zip");
  // No head arrived, so the text speaks of sending the request, unlike the "interrupted" of a body
  // that breaks off.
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
    // Served anew in each round, which removes the manifest redirect of an earlier case; the
    // bundle cases need a good manifest to reach the archive at all.
    const BuildSettings settings = offer_archive_at(dist.url("/b.zip"));
    // Comes after the offer so that it can replace the manifest just served. The word "loop"
    // stands for a redirect to the same address.
    dist.serve(path, Reply{.status = 302, .location = c.location == "loop" ? url : c.location});
    const std::string label = c.where == "manifest" ? "manifest fetch failed" : "bundle download failed";
    const std::string reason = skipped_because(settings);
    EXPECT_TRUE(starts_with(reason, label + ": error following redirect for url (" + url + ")")) << reason;
  }
}

TEST_F(HostileServers, HugeAndDeeplyNestedManifestsAreParseFailures) {
  std::string huge = "[";
  while (huge.size() < 10u * 1024 * 1024) huge += "1234567,";
  // The loop leaves a comma at the end; the last 0 keeps the array valid JSON, so size is what
  // gets it refused first.
  huge += "0]";
  // As deep as fits within the manifest's 64 KiB.
  const int depth = 5'000;
  std::string nested_objects;
  // An opening piece has 11 characters and its closing brace makes 12, so the text is 5,000 * 12 +
  // 1 = 60,001 bytes long, below the limit of 65,536.
  for (int i = 0; i < depth; ++i) nested_objects += R"({"version":)";
  nested_objects += "1" + std::string(depth, '}');

  const std::string url = dist.url(kManifest);
  const std::string decode = "manifest parse failed: error decoding response body for url (" + url + "): ";
  struct Case {
    std::string body;
    bool declare_length;
    std::string reason;
  };
  // The huge body comes with and without a declared length, as the limit has to hold when only
  // counting can reveal the size. The 60,000 brackets stay below it and are refused for their
  // shape instead.
  for (const Case& c :
       {Case{huge, true, decode + "the manifest is larger than 65536 bytes"},
        Case{huge, false, decode + "the manifest is larger than 65536 bytes"},
        Case{std::string(30'000, '[') + std::string(30'000, ']'), true,
             decode + "invalid type: sequence, expected a manifest object"},
        Case{nested_objects, true, decode + "invalid type: map, expected a string (field `version`)"}}) {
    // Only the first 20 characters go into the trace, because one of the bodies is over 10 MiB
    // long.
    SCOPED_TRACE(c.body.substr(0, 20));
    dist.serve(kManifest, Reply{.body = c.body, .declare_length = c.declare_length});
    EXPECT_EQ(skipped_because(settings_for(dist.base_url())), c.reason);
  }
}

TEST_F(HostileServers, CertificatesForAnotherNameOrPastTheirEndAreRefused) {
  const std::string manifest = testing::manifest_json(release.manifest);

  // A certificate the client trusts, but for another name.
  const fs::path other = home.root() / "other";
  fs::create_directories(other);
  // The certificate is self-signed, so one file can serve both as the server's certificate and as
  // the client's root. `-nodes` leaves the key without a passphrase, which lets the server load it
  // unattended.
  testing::run_command(testing::openssl_program() + " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes" +
                       " -subj /CN=other.example -addext subjectAltName=DNS:other.example -days 2 -keyout " +
                       testing::shell_quote((other / "key.pem").string()) + " -out " +
                       testing::shell_quote((other / "cert.pem").string()) + " 2>&1");
  {
    TlsManifestServer server(other / "cert.pem", other / "key.pem", manifest);
    const std::string reason = skipped_because(settings_for(server.base_url(), other / "cert.pem"));
    EXPECT_TRUE(starts_with(
        reason, "manifest fetch failed: error sending request for url (" + server.base_url() + kManifest + "): "))
        << reason;
    // Only a fragment is looked for, enough to show that the name was the reason and not the trust
    // or the dates.
    EXPECT_NE(reason.find("subject name"), std::string::npos) << reason;
  }

  // The right name from a trusted root, but expired half an hour ago.
  auto expired = bundle_tool::make_tls_certificates(home.root() / "expired", -std::chrono::seconds(1800));
  ASSERT_TRUE(expired) << expired.error();
  {
    TlsManifestServer server(expired->server_cert_file, expired->server_key_file, manifest);
    // The issuing CA is passed as a root, so an unknown issuer cannot be what gets this
    // certificate refused.
    const std::string reason = skipped_because(settings_for(server.base_url(), expired->ca_file));
    EXPECT_TRUE(starts_with(
        reason, "manifest fetch failed: error sending request for url (" + server.base_url() + kManifest + "): "))
        << reason;
    EXPECT_NE(reason.find("expired"), std::string::npos) << reason;
  }
}

}  // namespace
}  // namespace quillory::bundle_manager
