/*
 * Runs the whole update flow against a local distribution server and a temporary home. A typical
 * test installs an older bundle, publishes a release, calls `ensure_engine_bundle`, and then looks
 * at the result, the active pointer, the bundle store, the reported events and the log. The rule
 * behind most of the tests is that a failed update is not a failed start: with a bundle installed
 * the flow succeeds with that bundle and logs why the update was skipped, and only without one
 * does it return an error. Tests that loop over cases share one home, server and log capture, so
 * each case sets up its own starting state and counts only its own log records.
 */
#include "bundle_manager/update_flow.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bundle_manager/bundle_store.h"
#include "bundle_manager/update_trust.h"
#include "fixtures.h"
#include "support/dist_server.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quillory::bundle_manager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DistServer;
using testing::EventLog;
using testing::Release;
using testing::Reply;

// The launcher version that a manifest's `min_app_version` is held against. The "app too old" case
// spells it out in its expected text, so the two have to change together.
constexpr const char* kAppVersion = "1.0.0";

// Members are initialised in the order they are declared. `home` must stay ahead of `publisher`
// and `store`, whose initialisers take paths from it.
class UpdateFlow : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::LogCapture logs;
  testing::Publisher publisher{home.root() / "publisher"};
  fs::path store = home.app_data() / "bundles";

  // Ties the flow to this fixture's publisher: its public key is the one that signatures are
  // checked against. This is why releases signed by another `Publisher` are refused in the tests
  // below.
  BuildSettings settings_for(const DistServer& server) const {
    const DistributionAccess access = testing::access_to(server);
    return BuildSettings{server.base_url(), "quillory.test", publisher.public_key_hex(), access.extra_ca_pem,
                         access.loopback_http};
  }
  BuildSettings unreachable_settings() const {
    return BuildSettings{"http://127.0.0.1:" + std::to_string(testing::closed_local_port()), "quillory.test",
                         publisher.public_key_hex(), ""};
  }

  // A bundle installed by an earlier run.
  ActiveBundle install_cached(const std::string& version) {
    // Writes only the script and the active pointer. No update trust is recorded, so a test that
    // needs some has to write it itself.
    const fs::path dir = store / ("v" + version);
    testing::write_file(dir / "server.js", "// cached " + version);
    // `EXPECT_TRUE` because gtest's `ASSERT_` macros work only in functions that return void.
    EXPECT_TRUE(write_active(version, dir));
    return ActiveBundle{version, dir};
  }

  // Makes a signed release and publishes both the manifest and the archive. `archive_reply` sets
  // how the archive is sent, for example where it stalls.
  Release release_on(DistServer& server, const std::string& version, Reply archive_reply = {}) {
    Release release = publisher.make_release(version, server.url(testing::archive_path(version)));
    testing::publish(server, release, std::move(archive_reply));
    return release;
  }

  Result<ActiveBundle> run(const BuildSettings& settings, EventLog& log,
                           const UpdateLimits& limits = testing::patient_update_limits()) {
    return ensure_engine_bundle(settings, kAppVersion, log.reporter(), limits);
  }

  // What the flow tells of its outcome; the debug records that time its steps are left out.
  std::vector<testing::LogRecord> bundle_logs() const {
    std::vector<testing::LogRecord> found;
    for (const auto& record : logs.records()) {
      // spdlog ranks trace below debug and info above it, so info, warnings and errors are kept.
      if (record.target == "quillory_desktop_lib::bundle_manager" && record.level > spdlog::level::debug) {
        found.push_back(record);
      }
    }
    return found;
  }
};

TEST_F(UpdateFlow, WithoutANetworkRunsTheInstalledBundle) {
  const ActiveBundle cached = install_cached("1.0.0");
  EventLog log;
  // Called without limits, unlike `run`, so the flow's default limits are covered too.
  auto result = ensure_engine_bundle(unreachable_settings(), kAppVersion, log.reporter());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, cached);
  EXPECT_EQ(log.kinds(), "C");
  const auto records = bundle_logs();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, spdlog::level::warn);
  // Only the start of the message is compared, since the port differs from run to run and the
  // ending is the network error's own text.
  EXPECT_EQ(records[0].message.rfind("OTA update skipped, running cached v1.0.0: manifest fetch failed: error "
                                     "sending request for url (",
                                     0),
            0u)
      << records[0].message;
}

TEST_F(UpdateFlow, WithoutANetworkAndNothingInstalledExplainsWhy) {
  EventLog log;
  const BuildSettings settings = unreachable_settings();
  auto result = run(settings, log);
  ASSERT_FALSE(result);
  // With nothing to fall back to, the reason goes into the returned error instead of the log,
  // which is why no record is expected below. The URL is taken from the settings because the port
  // is not fixed.
  EXPECT_EQ(result.error().rfind("Couldn't download the Quillory engine: manifest fetch failed: error sending "
                                 "request for url (" +
                                     settings.manifest_url() + "): ",
                                 0),
            0u)
      << result.error();
  EXPECT_EQ(log.kinds(), "C");
  EXPECT_TRUE(bundle_logs().empty());
}

TEST_F(UpdateFlow, TheSameVersionIsNotDownloadedAgain) {
  const ActiveBundle cached = install_cached("1.2.0");
  DistServer server;
  release_on(server, "1.2.0");
  EventLog log;
  auto result = run(settings_for(server), log);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, cached);
  EXPECT_EQ(log.kinds(), "C");
  // The manifest is still fetched, but the matching version ends the flow before the archive is
  // asked for. No log record is written either, since nothing was installed or skipped.
  EXPECT_EQ(server.requests(testing::archive_path("1.2.0")), 0u);
  EXPECT_TRUE(bundle_logs().empty());
}

TEST_F(UpdateFlow, InstallsAnOlderVersionFromASignedManifest) {
  // The installed bundle is newer than the one offered. The move back is allowed because the
  // manifest is signed; the same step with an unsigned one is refused in
  // `SignedManifestsRollbackAndFreezeRules`.
  install_cached("1.1.0");
  DistServer server;
  release_on(server, "1.0.0");
  EventLog log;
  auto result = run(settings_for(server), log);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (ActiveBundle{"1.0.0", store / "v1.0.0"}));
  EXPECT_EQ(read_active(), *result);
  EXPECT_EQ(testing::read_file(store / "v1.0.0/server.js"), "// engine 1.0.0\n");
  EXPECT_TRUE(fs::exists(store / "v1.1.0/server.js"));  // pruned only after the new engine has started

  const std::string kinds = log.kinds();
  // Only the order of the kinds is checked, because the number of progress events depends on
  // timing.
  EXPECT_TRUE(kinds.starts_with("C D") && kinds.find("D I U") != std::string::npos && kinds.ends_with("U")) << kinds;
  const auto downloads = log.downloads();
  EXPECT_EQ(downloads.front().downloaded, 0u);
  EXPECT_EQ(downloads.back().downloaded, downloads.back().total);
  const auto unpacked = log.unpacking();
  EXPECT_GT(unpacked.back().total, 0u);
  EXPECT_EQ(unpacked.back().unpacked, unpacked.back().total);

  const auto records = bundle_logs();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], (testing::LogRecord{"quillory_desktop_lib::bundle_manager", spdlog::level::info,
                                            "OTA bundle installed: v1.0.0"}));
}

TEST_F(UpdateFlow, UnpackingIsCountedAtMostOncePerIntervalAndToTheEnd) {
  DistServer server;
  // The sizes add up to the total expected below: 10 bytes for server.js and 300 files of 1000
  // bytes make 300,010.
  std::vector<testing::ZipEntrySpec> files{{.name = "server.js", .data = "// engine\n"}};
  for (int i = 0; i < 300; ++i) files.push_back({.name = fmt::format("lib/m{}.js", i), .data = std::string(1000, 'x')});
  testing::publish(server, publisher.sign_archive("2.0.0", server.url(testing::archive_path("2.0.0")),
                                                  testing::python_zip(home.root() / "zips", files)));
  UpdateLimits limits = testing::patient_update_limits();
  // A clock that never moves: all of it falls in one interval, so only the first count and the last are told.
  const auto frozen = std::chrono::steady_clock::now();
  limits.download.clock = [frozen] { return frozen; };
  EventLog log;
  auto result = run(settings_for(server), log, limits);
  ASSERT_TRUE(result) << result.error();
  const auto unpacked = log.unpacking();
  ASSERT_EQ(unpacked.size(), 2u) << log.kinds();
  // The first count must come before the end; otherwise the two events could both be the final
  // one.
  EXPECT_LT(*unpacked[0].unpacked, unpacked[0].total);
  EXPECT_EQ(unpacked[1], (OtaInstalling{.unpacked = 300'010, .total = 300'010}));
}

TEST_F(UpdateFlow, InstallsAFirstBundleOverHttpsWithTheExtraRoot) {
  // Nothing is installed beforehand, so a fallback cannot hide a failed download. The server's
  // root certificate reaches the flow through the settings.
  DistServer server(DistServer::Transport::https);
  release_on(server, "2.0.0");
  EventLog log;
  auto result = run(settings_for(server), log);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->version, "2.0.0");
  EXPECT_TRUE(has_server_script(result->path));
}

TEST_F(UpdateFlow, ABundleWithoutServerJsFallsBackToTheInstalledOne) {
  const ActiveBundle cached = install_cached("1.0.0");
  DistServer server;
  const std::string version = "2.0.0";
  // The archive is correctly signed and unpacks well, but its server.js lies in a subdirectory.
  // The check looks for the script at the top of the bundle, so this fails only after unpacking.
  const Release release =
      publisher.sign_archive(version, server.url(testing::archive_path(version)),
                             testing::python_zip(home.root() / "zips", {{"app/server.js", "nested"}}));
  testing::publish(server, release);

  EventLog log;
  auto result = run(settings_for(server), log);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, cached);
  EXPECT_TRUE(log.kinds().ends_with("D I U"));
  // The failure comes before activation: the pointer still names the old bundle, and the staging
  // directory has been removed.
  EXPECT_EQ(read_active(), cached);
  EXPECT_FALSE(fs::exists(store / "staging"));
  const auto records = bundle_logs();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "OTA update skipped, running cached v1.0.0: bundle v2.0.0 has no server.js");
}

// Each failure of an attempt, the events seen, and the text the fallback carries.
TEST_F(UpdateFlow, EveryFailingStepFallsBackWithItsText) {
  // Installed once for all cases. This works because each fallback leaves 1.0.0 active, which
  // every case confirms through the version it gets back.
  install_cached("1.0.0");
  DistServer server;
  const std::string url = server.url(testing::archive_path("2.0.0"));
  // Made but not published. The "archive missing" case relies on that: its 404 comes from the
  // archive path being unserved, so it has to stay ahead of the cases that call `publish`.
  const Release good = publisher.make_release("2.0.0", url);
  testing::Publisher stranger(home.root() / "stranger");

  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string kinds;
    std::string error_start;
  };
  auto serve_manifest = [&](bundle_manager::OtaManifest manifest) {
    server.serve(std::string(kManifestPath), Reply{.body = testing::manifest_json(manifest)});
  };
  // A changed manifest, signed again by the publisher.
  auto with = [&](auto change) {
    // Works on a copy so that one case's change does not carry over to the next. Signing again
    // after the change lets the manifest pass its signature check, so the flow gets as far as the
    // fault being tested.
    bundle_manager::OtaManifest manifest = good.manifest;
    change(manifest);
    publisher.sign_manifest(manifest);
    return manifest;
  };
  // Faults that the manifest shows, and an archive that cannot be fetched, end the attempt with
  // "C" alone. The digest and the archive's signature can be checked only once the bytes are
  // there, so those two cases go through the download events first.
  const Case cases[] = {
      {"manifest missing", [&] { server.serve(std::string(kManifestPath), Reply{.status = 404}); }, "C",
       "manifest HTTP 404 Not Found"},
      {"app too old", [&] { serve_manifest(with([](auto& m) { m.min_app_version = "1.10.0"; })); }, "C",
       "engine v2.0.0 requires Quillory 1.10.0 or newer (this is 1.0.0); download the latest app from quillory.test"},
      {"bad version", [&] { serve_manifest(with([](auto& m) { m.version = "2.0 beta"; })); }, "C",
       R"(invalid bundle version "2.0 beta")"},
      {"archive missing", [&] { serve_manifest(good.manifest); }, "C", "bundle HTTP 404 Not Found"},
      {"wrong digest",
       [&] {
         // The wrong digest is covered by the publisher's new signature, so the manifest is
         // accepted and the mismatch appears only when the archive is hashed.
         testing::publish(server,
                          Release{"2.0.0", good.archive, with([](auto& m) { m.sha256 = std::string(64, '0'); })});
       },
       "C D D I", "SHA-256 mismatch (expected " + std::string(64, '0') + ", got " + good.manifest.sha256 + ")"},
      {"archive signed by someone else",
       [&] {
         // Only the archive's signature comes from the stranger. The manifest around it is signed
         // by the publisher, so it is the archive check that fails and not the manifest check,
         // which the last case covers.
         const std::string forged = stranger.sign_archive("2.0.0", url, good.archive).manifest.signature;
         testing::publish(server, Release{"2.0.0", good.archive, with([&](auto& m) { m.signature = forged; })});
       },
       "C D D I", "Ed25519 verification failed: signature error: Verification equation was not satisfied"},
      {"manifest signed by someone else",
       [&] { testing::publish(server, stranger.sign_archive("2.0.0", url, good.archive)); }, "C",
       "manifest signature: Ed25519 verification failed: signature error: Verification equation was not satisfied"},
  };
  for (const Case& c : cases) {
    c.arrange();
    EventLog log;
    // The log capture keeps the records of earlier cases. Remembering their number lets this case
    // drop them and require exactly one of its own.
    const std::size_t earlier = bundle_logs().size();
    auto result = run(settings_for(server), log);
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(result->version, "1.0.0") << c.name;
    EXPECT_EQ(log.kinds(), c.kinds) << c.name;
    auto records = bundle_logs();
    records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(earlier));
    ASSERT_EQ(records.size(), 1u) << c.name;
    EXPECT_EQ(records[0].message.rfind("OTA update skipped, running cached v1.0.0: " + c.error_start, 0), 0u)
        << c.name << ": " << records[0].message;
  }
}

// What a server without the signing key can try with manifests, and what the launcher remembers.
TEST_F(UpdateFlow, SignedManifestsRollbackAndFreezeRules) {
  DistServer server;
  // Both times are formatted once, so the same strings can be used for signing, for the stored
  // trust and for the expected texts.
  const std::string hour_ago = testing::utc_from_now(-std::chrono::hours(1));
  const std::string two_hours_ago = testing::utc_from_now(-std::chrono::hours(2));
  // The trailing underscores are needed because `signed` and `unsigned` are keywords.
  enum class Form { unsigned_, signed_, relabelled, expired, other_platform, issued_earlier };
  struct Case {
    std::string name;
    std::string installed;
    // The stored trust holds the highest version installed, whether signed manifests have been
    // seen, and the issue time of the latest one.
    UpdateTrust before;
    std::string offered;
    Form form;
    std::string refusal;  // empty: the offered version is installed
    UpdateTrust after;
  };
  const std::string downgrade_text =
      "unsigned manifest names v1.0.0, older than v1.1.0 installed before; only a "
      "signed manifest may go back to an older version";
  // Every refused case expects the trust to be the same afterwards as before, so a bad manifest
  // cannot alter what later ones are judged by. In the signed downgrade from 1.1.0 to 1.0.0, the
  // highest version stays 1.1.0 while the signature and its issue time are recorded. A later
  // unsigned manifest is then refused, even for a newer version.
  const Case cases[] = {
      {"an old unsigned manifest still installs a newer bundle",
       "1.0.0",
       {},
       "1.1.0",
       Form::unsigned_,
       "",
       {"1.1.0", false, std::nullopt}},
      {"an unsigned downgrade is refused", "1.1.0", {}, "1.0.0", Form::unsigned_, downgrade_text, {}},
      {"an unsigned downgrade below the highest ever installed is refused",
       "1.0.0",
       {"1.2.0", false, std::nullopt},
       "1.1.0",
       Form::unsigned_,
       "unsigned manifest names v1.1.0, older than v1.2.0 installed before; only a signed manifest may go back "
       "to an older version",
       {"1.2.0", false, std::nullopt}},
      {"a signed downgrade is the publisher's rollback",
       "1.1.0",
       {},
       "1.0.0",
       Form::signed_,
       "",
       {"1.1.0", true, hour_ago}},
      {"a stripped signature is refused once signatures were seen",
       "1.0.0",
       {std::nullopt, true, hour_ago},
       "1.1.0",
       Form::unsigned_,
       "manifest is not signed, but this server has sent signed manifests before",
       {std::nullopt, true, hour_ago}},
      {"a relabelled archive (mix and match) fails the manifest's signature",
       "1.0.0",
       {},
       "1.1.0",
       Form::relabelled,
       "manifest signature: Ed25519 verification failed: signature error: Verification equation was not satisfied",
       {}},
      {"an expired manifest (a freeze) is refused",
       "1.0.0",
       {},
       "1.1.0",
       Form::expired,
       "signed manifest expired at " + hour_ago,
       {}},
      {"another platform's manifest is refused",
       "1.0.0",
       {},
       "1.1.0",
       Form::other_platform,
       "signed manifest is for windows-x64, not linux-x64",
       {}},
      {"an older signed manifest (a replay) is refused",
       "1.0.0",
       {std::nullopt, true, hour_ago},
       "1.1.0",
       Form::issued_earlier,
       "signed manifest issued " + two_hours_ago + " is older than one seen before (" + hour_ago + ")",
       {std::nullopt, true, hour_ago}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ActiveBundle cached = install_cached(c.installed);
    // Written for every case, even when empty, so that the trust left by the case before does not
    // count.
    ASSERT_TRUE(write_update_trust(c.before));
    Release release = publisher.make_release(c.offered, server.url(testing::archive_path(c.offered)));
    // A reference into `release`, so the changes made in the switch are what gets published.
    OtaManifest& manifest = release.manifest;
    switch (c.form) {
      case Form::unsigned_:
        manifest = testing::without_signing(manifest);
        break;
      case Form::signed_:
        // Signed again with a known issue time, because the trust expected afterwards has to name
        // it.
        publisher.sign_manifest(manifest, hour_ago);
        break;
      case Form::relabelled:
        // Changed after signing and not signed again, so the signature no longer matches what the
        // manifest says.
        manifest.version = "1.2.0";
        break;
      case Form::expired:
        // Issued two hours ago and expired one hour ago: the signature is good, and only the
        // expiry is wrong.
        publisher.sign_manifest(manifest, two_hours_ago, hour_ago);
        break;
      case Form::other_platform:
        publisher.sign_manifest(manifest, hour_ago, std::nullopt, "windows-x64");
        break;
      case Form::issued_earlier:
        // Valid in itself, but older than the `hour_ago` that this case puts into the stored
        // trust.
        publisher.sign_manifest(manifest, two_hours_ago);
        break;
    }
    testing::publish(server, release);

    const std::size_t earlier = bundle_logs().size();
    // Several cases offer 1.1.0 from the same path, and the first one really downloads it. A
    // refusal is therefore checked as no further requests, not as none at all.
    const std::size_t archive_requests = server.requests(testing::archive_path(c.offered));
    EventLog log;
    auto result = run(settings_for(server), log);
    ASSERT_TRUE(result) << result.error();
    auto records = bundle_logs();
    records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(earlier));
    ASSERT_EQ(records.size(), 1u);
    if (c.refusal.empty()) {
      EXPECT_EQ(result->version, c.offered);
      EXPECT_EQ(records[0].message, "OTA bundle installed: v" + c.offered);
    } else {
      EXPECT_EQ(*result, cached);
      EXPECT_EQ(log.kinds(), "C");
      EXPECT_EQ(server.requests(testing::archive_path(c.offered)), archive_requests);
      const std::string skipped = "OTA update skipped, running cached v" + c.installed + ": ";
      EXPECT_EQ(records[0].message.substr(0, skipped.size() + c.refusal.size()), skipped + c.refusal);
    }
    // Checked for both outcomes: an installation must update the trust, and a refusal must leave
    // it alone.
    EXPECT_EQ(render_update_trust(read_update_trust()), render_update_trust(c.after));
  }
}

TEST_F(UpdateFlow, ManifestTextsCannotForgeLogLines) {
  install_cached("1.0.0");
  DistServer server;
  // A line break followed by text shaped like a genuine log record. Written out raw, it would
  // appear as a line of its own claiming an installation.
  const std::string forged =
      "\n[2026-12-17 14:00:00.000] [quillory_desktop_lib::bundle_manager] [info] OTA bundle "
      "installed: v6.6.6";
  const Release good = publisher.make_release("1.1.0", server.url(testing::archive_path("1.1.0")));
  // Each entry puts the text into a different field, and each must lead to a refusal whose message
  // quotes that field. The second adds a carriage return, which can also break a line.
  const std::function<void(OtaManifest&)> forgeries[] = {
      [&](OtaManifest& m) { m.min_app_version = "9.0" + forged; },
      [&](OtaManifest& m) {
        m.version = "1.1.0\r" + forged;
        m.min_app_version = "9";
      },
      [&](OtaManifest& m) { m.sha256 = m.sha256 + forged; },
      [&](OtaManifest& m) { m.url = m.url + forged; },
  };
  for (const auto& forge : forgeries) {
    // Without the signing part, the changed manifest is not stopped by the signature check, whose
    // message would not quote the field. Unsigned manifests are still accepted here because no
    // signed one has been seen in this home.
    OtaManifest manifest = testing::without_signing(good.manifest);
    forge(manifest);
    testing::publish(server, Release{"1.1.0", good.archive, manifest});
    EventLog log;
    auto result = run(settings_for(server), log);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->version, "1.0.0");
  }
  const auto records = bundle_logs();
  ASSERT_EQ(records.size(), std::size(forgeries));
  for (const auto& record : records) {
    EXPECT_TRUE(record.message.starts_with("OTA update skipped, running cached v1.0.0: ")) << record.message;
    EXPECT_EQ(record.message.find_first_of("\r\n"), std::string::npos) << record.message;
    // The line break must appear as a backslash and an n. This also shows that the text was
    // escaped and not simply cut off.
    EXPECT_NE(record.message.find("\\n[2026-12-17 14:00:00.000]"), std::string::npos) << record.message;
  }
}

TEST_F(UpdateFlow, ADownloadThatStopsMidwayReportsProgressButNoInstalling) {
  DistServer server;
  // The archive stops after 100 bytes. No bundle is installed, so the interruption comes back as
  // the error instead of being hidden by a fallback.
  const Release release = release_on(server, "2.0.0", Reply{.stall_after = 100});
  UpdateLimits limits = testing::patient_update_limits();
  limits.download.read_timeout = 300ms;
  limits.download.sleep = [](std::chrono::milliseconds) {};
  EventLog log;
  auto result = run(settings_for(server), log, limits);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("Couldn't download the Quillory engine: bundle download interrupted: ", 0), 0u)
      << result.error();
  const std::string kinds = log.kinds();
  // Some progress is reported, but the last event may not be the start of installing, since the
  // archive is incomplete.
  EXPECT_TRUE(kinds.starts_with("C D") && !kinds.ends_with("I")) << kinds;
}

TEST_F(UpdateFlow, AFailureAfterTheMoveButBeforeActivationKeepsTheInstalledBundle) {
  const ActiveBundle cached = install_cached("1.0.0");
  DistServer server;
  release_on(server, "2.0.0");
  const fs::path pointer = home.app_data() / "active.json";
  EventLog log;
  // When installing begins, something puts a directory where active.json is, so it cannot be replaced.
  const bundle_manager::OtaReporter reporter = [&](const bundle_manager::OtaEvent& event) {
    log.events.push_back(event);
    const auto* installing = std::get_if<bundle_manager::OtaInstalling>(&event);
    // The event that begins installing has no count yet, while the later ones do. Without this
    // test the block would run again on those, and `fs::remove` would throw on a directory that is
    // not empty.
    if (installing != nullptr && !installing->unpacked) {
      fs::remove(pointer);
      testing::write_file(pointer / "blocker", "x");
    }
  };
  auto result = ensure_engine_bundle(settings_for(server), kAppVersion, reporter, testing::patient_update_limits());
  ASSERT_TRUE(result) << result.error();
  // The pointer has been destroyed by now, so the flow must have read the installed bundle before
  // installing began and returned that.
  EXPECT_EQ(*result, cached);
  // The new bundle had already been moved into the store. Failing to activate it leaves its
  // directory there, but it is not the one that runs.
  EXPECT_TRUE(fs::exists(store / "v2.0.0/server.js"));
  const auto records = bundle_logs();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message.rfind("OTA update skipped, running cached v1.0.0: ", 0), 0u);
}

}  // namespace
}  // namespace quillory::bundle_manager
