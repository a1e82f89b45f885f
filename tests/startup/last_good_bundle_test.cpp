// A new bundle whose engine does not come up, against the real update flow, supervisor and store: the
// launcher goes back to the bundle that ran before and does not try the same build again.

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "../bundle_manager/fixtures.h"
#include "api_bridge/engine_launch.h"
#include "api_bridge/engine_shutdown.h"
#include "bundle_manager/bundle_store.h"
#include "bundle_manager/start_history.h"
#include "bundle_manager/update_flow.h"
#include "startup/pipeline.h"
#include "support/dist_server.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_home.h"

namespace quillory::startup {
namespace {

// Answers /api/health as the bundle it was started as.
constexpr std::string_view kHealthyEngine = R"(
require('http').createServer((req, res) => {
  res.setHeader('content-type', 'application/json');
  res.end(JSON.stringify({ data: { app: 'quillory', bundleVersion: process.env.QUILLORY_BUNDLE_VERSION } }));
}).listen(Number(process.env.PORT), process.env.HOSTNAME);
)";

// Wires the real update flow, supervisor and store into the pipeline; just the window's navigation
// is faked. The releases are signed and served locally, so publish() changes what the next run()
// finds, and the home directory carries the active bundle and the start history from one run() to
// the next.
class LastGoodBundle : public ::testing::Test {
 protected:
  // An engine started by run() goes on running after it returns. It is stopped here, while the
  // fixture's members, the home directory among them, still exist.
  void TearDown() override { api_bridge::stop_server(); }

  // The note becomes a trailing JavaScript comment: the engine behaves the same, but its file
  // differs, which makes it another build of the same version.
  std::map<std::string, std::string> engine(std::string_view script, const std::string& build_note = "") {
    return {{"server.js", std::string(script) + "// " + build_note + "\n"}};
  }
  // Returns the version with the archive's hash from the manifest, the same pair the start history
  // keeps for a failed build.
  bundle_manager::BundleBuild publish(const std::string& version, std::map<std::string, std::string> files) {
    const testing::Release release =
        publisher_.make_release(version, server_.url(testing::archive_path(version)), std::move(files));
    testing::publish(server_, release);
    return {version, release.manifest.sha256};
  }

  // One start-up run as the program makes it, on a port of the test's own.
  Status run() {
    LauncherHost host;
    host.app_version = SemanticVersion{1, 0, 0};
    // Each payload overwrites the one before, so after a run this holds the status it ended with.
    host.broadcast = [this](std::string_view, const nlohmann::ordered_json& payload) -> Status {
      last_status_ = payload;
      return {};
    };
    host.state = &state_;
    host.notice_pause = std::chrono::milliseconds(0);
    host.stages.ensure_engine_bundle = [this](const std::string& version, const bundle_manager::OtaReporter& report) {
      return bundle_manager::ensure_engine_bundle(settings_, version, report, testing::patient_update_limits());
    };
    host.stages.start_server = [this](const ActiveBundle& bundle) {
      // Set before the start is known to succeed. After a rollback it names the earlier bundle
      // because that one is started second.
      running_ = bundle.version;
      return api_bridge::start_server(settings_, bundle, supervisor_);
    };
    host.stages.roll_back_failed_start = [](const ActiveBundle& failed) {
      return bundle_manager::roll_back_failed_start(failed);
    };
    host.stages.record_good_start = [](const ActiveBundle& bundle) { bundle_manager::record_good_start(bundle); };
    host.stages.prune_old_bundles = [](const ActiveBundle& bundle) { bundle_manager::prune_old_bundles(bundle); };
    // Reports success without a window, so that a run with a working engine can reach ready.
    host.stages.navigate_main_window = [](const std::string&) -> Status { return {}; };
    return run_pipeline(host);
  }

  // Members are initialised in the order declared: the publisher needs the home directory, and the
  // settings need the server's address and the publisher's key.
  testing::TempHome home_;
  testing::Publisher publisher_{home_.root() / "publisher"};
  testing::DistServer server_;
  BuildSettings settings_{server_.base_url(), "quillory.test", publisher_.public_key_hex(), "",
                          /*loopback_http=*/true};
  // The short deadline is what ends the round whose engine stays alive but never listens.
  api_bridge::SupervisorSettings supervisor_{.port = testing::unused_port(),
                                             .launcher_executable = home_.root() / "bin" / "quillory",
                                             .ready_deadline = std::chrono::seconds(4)};
  StartupState state_;
  nlohmann::ordered_json last_status_;
  std::string running_;
};

TEST_F(LastGoodBundle, ABrokenUpdateGivesWayToTheBundleThatRanAndIsNotTriedAgain) {
  // Three ways of not coming up: the process ends, it lives without answering, or it answers
  // health with a version other than its own.
  const std::pair<const char*, std::string_view> broken_engines[] = {
      {"exits", "console.error('cannot open the database'); process.exit(1);\n"},
      {"never answers", "setInterval(() => {}, 1000);\n"},
      {"answers as another version",
       "require('http').createServer((q, r) => r.end(JSON.stringify({ data: { app: 'quillory', bundleVersion: "
       "'9.9.9' } }))).listen(Number(process.env.PORT), process.env.HOSTNAME);\n"},
  };
  int round = 0;
  for (const auto& [name, script] : broken_engines) {
    SCOPED_TRACE(name);
    // Each round newer than the last, as releases are.
    const std::string good = std::to_string(2 * round + 1) + ".0.0";
    // Round 0 uses 1.0.0 and 2.0.0, round 1 uses 3.0.0 and 4.0.0. A round ends with its even
    // version running, so the next good one must be above that.
    const std::string bad = std::to_string(2 * round + 2) + ".0.0";
    ++round;
    publish(good, engine(kHealthyEngine));
    // This run has to succeed first: it records the good start that the rollback below returns to.
    ASSERT_EQ(run(), Status{});
    ASSERT_EQ(running_, good);

    const auto bad_build = publish(bad, engine(script));
    testing::LogCapture log;
    // The run as a whole succeeds although the new bundle failed, since the earlier one was
    // started in its place.
    ASSERT_EQ(run(), Status{});
    EXPECT_EQ(running_, good);
    EXPECT_EQ(bundle_manager::read_active()->version, good);
    EXPECT_EQ(last_status_["phase"], "ready");
    EXPECT_EQ(last_status_["notice"],
              "The update to Quillory " + bad + " failed to start, so Quillory " + good + " runs.");
    EXPECT_EQ(bundle_manager::read_start_history().failed, bad_build);
    // The failed bundle went with the good start's pruning.
    EXPECT_FALSE(std::filesystem::exists(home_.app_data() / "bundles" / ("v" + bad)));

    // The same build is not downloaded again, at this start or any later one.
    const std::size_t downloads = server_.requests(testing::archive_path(bad));
    ASSERT_EQ(run(), Status{});
    EXPECT_EQ(running_, good);
    EXPECT_EQ(server_.requests(testing::archive_path(bad)), downloads);
    EXPECT_FALSE(last_status_.contains("notice"));
    // The capture covers both the failed run and the one after it, and the message appears once in
    // the two.
    EXPECT_EQ(log.matching("failed its first start here").size(), 1u);

    // Another build is tried, and runs.
    publish(bad, engine(kHealthyEngine, "rebuilt"));
    // The version is the one that failed, but the hash is new, so it is tried. Its good start also
    // clears the failed entry.
    ASSERT_EQ(run(), Status{});
    EXPECT_EQ(running_, bad);
    EXPECT_EQ(bundle_manager::read_active()->version, bad);
    EXPECT_EQ(bundle_manager::read_start_history().failed, std::nullopt);
  }
}

// With a first install there is nothing to go back to, so the engine's own error, with the
// script's exit code 3, becomes the run's result and the bundle stays active.
TEST_F(LastGoodBundle, WithoutABundleThatRanBeforeTheFailureEndsTheRun) {
  publish("1.0.0", engine("process.exit(3);\n"));
  const Status result = run();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Quillory server exited during startup (exit code: 3).")) << result.error();
  EXPECT_EQ(bundle_manager::read_active()->version, "1.0.0");
}

}  // namespace
}  // namespace quillory::startup
