// The program itself under load and against a silent server: a hundred second starts while the first
// instance downloads, and a distribution server that accepts connections and never answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <random>

#include <fmt/format.h>

#include "base/config.h"
#include "bundle_manager/bundle_store.h"
#include "bundle_manager/fixtures.h"
#include "raw_server.h"
#include "stress_fixtures.h"
#include "support/dist_server.h"
#include "support/engine_port.h"
#include "support/launcher_process.h"
#include "support/temp_home.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LauncherProcess;

constexpr const char* kHandOver = "second Quillory instance requested; focusing existing window";
constexpr const char* kEngineShown = "window main shows http://127.0.0.1:47147/";

class ProgramUnderStress : public ::testing::Test {
 protected:
  // The program clears the engine port when it starts an engine: nothing it did not start may hold it.
  void SetUp() override {
    if (auto busy = testing::engine_port_in_use()) GTEST_SKIP() << *busy;
  }

  testing::TempHome home;
  testing::Publisher publisher{home.root() / "publisher"};
  int started = 0;

  std::unique_ptr<LauncherProcess> start(const std::string& dist_url) {
    return std::make_unique<LauncherProcess>(
        QUILLORY_UNDER_TEST, home.root() / fmt::format("start-{}.out", ++started),
        std::map<std::string, std::optional<std::string>>{{"QUILLORY_TEST_DIST_URL", dist_url},
                                                          {"QUILLORY_TEST_PUBLIC_KEY", publisher.public_key_hex()}});
  }

  static void close_and_expect_exit(LauncherProcess& program) {
    ASSERT_TRUE(testing::close_window_of(program.pid())) << "no window of the program was found";
    EXPECT_EQ(program.wait_for_exit(60s), 0) << program.output();
  }
};

TEST_F(ProgramUnderStress, AHundredSecondStartsDuringADownloadEachHandOverAndLeaveTheRunAlone) {
  // The archive trickles in until the test lets the rest go: 2 KiB a second, above the launcher's
  // minimum speed, out of a megabyte that does not compress, so that it lasts for minutes.
  auto files = testing::engine_bundle_files("1.1.0", 200);
  std::string noise(1 << 20, '\0');
  std::mt19937 random(7);
  for (char& c : noise) c = static_cast<char>(random());
  files["public/noise.bin"] = noise;
  testing::Release release = publisher.make_release("1.1.0", "http://127.0.0.1:1/b.zip", files);
  const std::string archive(release.archive.begin(), release.archive.end());
  std::promise<void> let_go;
  std::shared_future<void> gate = let_go.get_future().share();
  testing::RawServer archive_server([&archive, gate](testing::RawServer::Connection& client) {
    client.read_request();
    std::size_t sent = 16 * 1024;
    if (!client.send(testing::http_head("200 OK", {fmt::format("Content-Length: {}", archive.size())}) +
                     archive.substr(0, sent))) {
      return;
    }
    while (gate.wait_for(1s) != std::future_status::ready && sent + 2048 < archive.size()) {
      if (!client.send(archive.substr(sent, 2048))) return;
      sent += 2048;
    }
    if (gate.wait_for(300s) == std::future_status::ready) client.send(archive.substr(sent));
  });
  testing::DistServer dist;
  release.manifest.url = archive_server.url("/b.zip");
  publisher.sign_manifest(release.manifest);
  dist.serve(std::string(quillory::kManifestPath), testing::Reply{.body = testing::manifest_json(release.manifest)});

  auto first = start(dist.base_url());
  ASSERT_TRUE(first->wait_for_output("\"phase\":\"downloading\"")) << first->output();
  // The run does not wait for the window: it is counted once it shows the launcher page.
  ASSERT_TRUE(first->wait_for_output("window main shows ")) << first->output();
  const auto before = testing::process_figures(first->pid());
  const int windows = testing::windows_of(first->pid());

  for (int i = 0; i < 100; ++i) {
    auto second = start(dist.base_url());
    ASSERT_EQ(second->wait_for_exit(60s), 0) << "start " << i << ": " << second->output();
    EXPECT_EQ(second->output().find("window main"), std::string::npos) << second->output();
    EXPECT_TRUE(testing::status_phases(second->output()).empty()) << "start " << i << " began a start-up run";
  }
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (first->lines_with(kHandOver).size() < 100 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(first->lines_with(kHandOver).size(), 100u);
  const auto after = testing::process_figures(first->pid());
  std::printf("first instance across 100 hand-overs: open descriptors %zu -> %zu, resident memory %llu -> %llu KiB\n",
              before.open_descriptors, after.open_descriptors, static_cast<unsigned long long>(before.resident_kib),
              static_cast<unsigned long long>(after.resident_kib));
  // A descriptor kept per hand-over would show as a hundred more; WebKit opens a few of its own meanwhile
  // (its memory monitor reads /proc and the cgroup files), which the list shows.
  std::printf("descriptors the first instance opened meanwhile:\n%s", testing::new_descriptors(before, after).c_str());
  EXPECT_LT(after.open_descriptors, before.open_descriptors + 50);
  EXPECT_EQ(testing::windows_of(first->pid()), windows);
  EXPECT_EQ(archive_server.connections(), 1u) << "a second download began";

  // The run was never disturbed: it finishes the download and shows the new engine.
  let_go.set_value();
  ASSERT_TRUE(first->wait_for_any_output({kEngineShown, "startup failed: "})) << first->output();
  ASSERT_EQ(first->lines_with(kEngineShown).size(), 1u) << first->output();
  auto phases = testing::status_phases(first->output());
  phases.erase(std::unique(phases.begin(), phases.end()), phases.end());
  EXPECT_EQ(phases, (std::vector<std::string>{"checking", "downloading", "installing", "starting", "ready"}));
  EXPECT_TRUE(testing::holds_exactly(home.app_data() / "bundles" / "v1.1.0", files));
  close_and_expect_exit(*first);
}

TEST_F(ProgramUnderStress, ASilentServerCostsAStartTheManifestLimitThenTheInstalledBundleRuns) {
  const fs::path bundle = home.app_data() / "bundles" / "v1.0.0";
  for (const auto& [name, text] : testing::engine_bundle_files("1.0.0", 0)) testing::write_file(bundle / name, text);
  ASSERT_TRUE(bundle_manager::write_active("1.0.0", bundle));
  testing::RawServer silent([](testing::RawServer::Connection& client) { client.hold(); });

  auto program = start(silent.url(""));
  ASSERT_TRUE(program->wait_for_output("\"phase\":\"checking\"")) << program->output();
  ASSERT_TRUE(program->wait_for_any_output({kEngineShown, "startup failed: "})) << program->output();
  EXPECT_EQ(program->lines_with(kEngineShown).size(), 1u) << program->output();
  EXPECT_EQ(testing::status_phases(program->output()), (std::vector<std::string>{"checking", "starting", "ready"}));
  EXPECT_EQ(program
                ->lines_with("OTA update skipped, running cached v1.0.0: manifest fetch failed: error sending "
                             "request for url (" +
                             silent.url("/manifest-linux-x64.json") + "): operation timed out")
                .size(),
            1u)
      << program->output();
  close_and_expect_exit(*program);
}

}  // namespace
}  // namespace quillory
