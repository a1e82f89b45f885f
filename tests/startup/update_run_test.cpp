/*
 * Checks what a start-up run tells the launcher's page while the engine bundle is updated. The
 * first test runs the pipeline with a host whose update stage is the real flow against a local
 * server, collects the broadcast payloads and checks them by their place in the list. The second
 * leaves the pipeline out: it downloads directly, records the events and turns them into statuses
 * with status_for. In both, the server has its content before the client starts, because the fetch
 * begins at once.
 */
#include "startup/pipeline.h"

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../bundle_manager/fixtures.h"
#include "bundle_manager/download.h"
#include "bundle_manager/update_flow.h"
#include "startup/ota_reporter.h"
#include "support/dist_server.h"
#include "support/temp_home.h"

namespace quillory::startup {
namespace {

// A start-up run against a local distribution server: the real update flow, the other stages faked.
TEST(UpdateRun, DrivesTheLauncherStatusesOfAStartUpRun) {
  testing::TempHome home;
  testing::Publisher publisher{home.root() / "publisher"};
  testing::DistServer server;
  // About 3 MB that does not compress, so the archive is about as large.
  std::mt19937 random(7);
  std::string filler(3'000'000, ' ');
  // One byte is kept of each draw, and the fixed seed makes the same filler in every run.
  for (char& c : filler) c = static_cast<char>(random() & 0xFF);
  const testing::Release release =
      publisher.make_release("2.0.0", server.url(testing::archive_path("2.0.0")),
                             std::map<std::string, std::string>{{"server.js", "engine"}, {"assets/blob.txt", filler}});
  testing::publish(server, release);

  std::vector<nlohmann::ordered_json> statuses;
  std::optional<ActiveBundle> started;
  StartupState state;
  LauncherHost host;
  host.app_version = SemanticVersion{1, 0, 0};
  // Payloads are kept in the order sent and the event name is dropped, so the checks below go by
  // position.
  host.broadcast = [&statuses](std::string_view, const nlohmann::ordered_json& payload) -> Status {
    statuses.push_back(payload);
    return {};
  };
  // The host holds a pointer only, so `state` has to outlive the run.
  host.state = &state;
  const BuildSettings settings{server.base_url(), "quillory.test", publisher.public_key_hex(), "",
                               /*loopback_http=*/true};
  host.stages.ensure_engine_bundle = [&settings](const std::string& version,
                                                 const bundle_manager::OtaReporter& reporter) {
    return bundle_manager::ensure_engine_bundle(settings, version, reporter, testing::patient_update_limits());
  };
  host.stages.start_server = [&started](const ActiveBundle& bundle) -> Status {
    started = bundle;
    return {};
  };
  host.stages.prune_old_bundles = [](const ActiveBundle&) {};
  host.stages.navigate_main_window = [](const std::string&) -> Status { return {}; };

  auto result = run_pipeline(host);
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(started);
  EXPECT_EQ(started->version, "2.0.0");

  // Guards the indexing below: `statuses[1]` and `size() - 3` must lie inside the vector.
  ASSERT_GE(statuses.size(), 6u);
  EXPECT_EQ(statuses.front()["phase"], "checking");
  EXPECT_EQ(statuses[1]["phase"], "downloading");
  EXPECT_EQ(statuses[1]["message"], "Downloading Quillory engine\u2026 0 / 3 MB");
  EXPECT_EQ(statuses[1]["progress"], 0.0);
  // The installation follows the whole download: first its verification, which nothing counts, then its
  // unpacking, counted up to the whole.
  const auto installing = std::find_if(statuses.begin(), statuses.end(),
                                       [](const auto& status) { return status["phase"] == "installing"; });
  // Both checks precede the dereferences: `installing - 1` needs an element in front,
  // `*installing` one that was found.
  ASSERT_NE(installing, statuses.begin());
  ASSERT_NE(installing, statuses.end());
  const auto& last_download = *(installing - 1);
  EXPECT_EQ(last_download["message"], "Downloading Quillory engine\u2026 3 / 3 MB");
  EXPECT_EQ(last_download["progress"], 1.0);
  EXPECT_EQ((*installing)["progress"], nullptr);
  // The tail of a good run is fixed: the last unpacking status, the start message, then ready.
  const auto& unpacked = statuses[statuses.size() - 3];
  EXPECT_EQ(unpacked["phase"], "installing");
  EXPECT_EQ(unpacked["message"], "Verifying and installing\u2026");
  EXPECT_EQ(unpacked["progress"], 1.0);
  EXPECT_EQ(statuses[statuses.size() - 2]["message"], "Starting Quillory 2.0.0\u2026");
  EXPECT_EQ(statuses.back()["phase"], "ready");
}

// A download whose body outgrows the size the manifest gave stops there, and its statuses never pass 100 %.
TEST(UpdateRun, ABodyLargerThanTheManifestSaysStopsThereWithoutProgressAboveOne) {
  testing::DistServer server;
  // Without a declared length the client can notice the excess only by counting what arrives:
  // 2,000,000 bytes against the manifest's 500,000.
  server.serve("/big.zip", testing::Reply{.body = std::string(2'000'000, 'b'), .declare_length = false});
  testing::EventLog log;
  const bundle_manager::OtaManifest manifest{"1.0.0", std::nullopt, server.url("/big.zip"), "", "", 500'000};
  EXPECT_EQ(bundle_manager::download_bundle(manifest, log.reporter(), testing::access_to(server)).error(),
            "bundle exceeds maximum size");
  ASSERT_FALSE(log.events.empty());
  for (const auto& event : log.events) {
    const auto status = status_for(event);
    ASSERT_TRUE(status.progress);
    EXPECT_LE(*status.progress, 1.0);
    // `std::get` throws on any other kind of event, so this also shows that the download reported
    // nothing but its progress.
    EXPECT_LE(std::get<bundle_manager::OtaDownloading>(event).downloaded, 500'000u);
  }
}

}  // namespace
}  // namespace quillory::startup
