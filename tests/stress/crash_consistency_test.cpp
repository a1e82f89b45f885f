// A launcher killed with SIGKILL at each step of an update. After each kill, a normal start, even with
// no server to reach, runs a whole bundle (the old one or the new one), cleans up staging, and never
// finds active.json naming a bundle that is not complete on disk.

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "bundle_manager/bundle_store.h"
#include "bundle_manager/fixtures.h"
#include "launcher_process.h"
#include "stress_fixtures.h"
#include "support/dist_server.h"
#include "support/temp_home.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Files = testing::BundleFiles;

class CrashConsistency : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::Publisher publisher{home.root() / "publisher"};
  testing::DistServer dist;
  fs::path store = home.app_data() / "bundles";
  std::map<std::string, Files> published;
  int starts = 0;

  void offer(const std::string& version) {
    published[version] = testing::engine_bundle_files(version, 100);
    testing::publish(dist,
                     publisher.make_release(version, dist.url(testing::archive_path(version)), published[version]));
  }

  struct Start {
    std::optional<int> status;
    std::string output;
    // The version of the "running v…" line, empty without one.
    std::string ran() const {
      const auto at = output.find("running v");
      return at == std::string::npos ? "" : output.substr(at + 9, output.find('\n', at) - at - 9);
    }
  };

  // One start of the stand-in launcher.
  Start start(const std::string& stop_at, bool server_reachable = true) {
    const std::string dist_url =
        server_reachable ? dist.base_url() : "http://127.0.0.1:" + std::to_string(testing::closed_local_port());
    testing::LauncherProcess launcher(QUILLORY_UPDATE_CRASH_HELPER,
                                      home.root() / ("start-" + std::to_string(++starts) + ".out"),
                                      {{"QUILLORY_TEST_STOP_AT", stop_at},
                                       {"QUILLORY_TEST_DIST_URL", dist_url},
                                       {"QUILLORY_TEST_PUBLIC_KEY", publisher.public_key_hex()},
                                       {"QUILLORY_TEST_ENGINE_PORT", std::to_string(testing::closed_local_port())}});
    const auto status = launcher.wait_for_exit(120s);
    return Start{status, launcher.output()};
  }

  // active.json, where there is one, names a bundle that is complete on disk.
  void expect_pointer_names_a_whole_bundle() {
    const fs::path pointer = home.app_data() / "active.json";
    if (!fs::exists(pointer)) return;
    const auto active = bundle_manager::parse_active_pointer(testing::read_file(pointer));
    ASSERT_TRUE(active) << "active.json is not readable: " << testing::read_file(pointer);
    ASSERT_TRUE(published.contains(active->version)) << active->version;
    EXPECT_TRUE(testing::holds_exactly(active->path, published[active->version]));
  }
};

TEST_F(CrashConsistency, AKillAtAnyStepOfAnUpdateLeavesAWholeBundleToRun) {
  struct Case {
    std::string stop_at;
    std::string runs_next;  // the bundle a start without a server then runs
  };
  for (const Case& c :
       {Case{"download", "1.0.0"}, Case{"entry_extracted", "1.0.0"}, Case{"extracted", "1.0.0"},
        Case{"moved_into_place", "1.0.0"}, Case{"pointer_written_aside", "1.0.0"}, Case{"pruning", "1.1.0"}}) {
    SCOPED_TRACE("killed at " + c.stop_at);
    fs::remove_all(home.app_data());
    offer("1.0.0");
    const Start first = start("none");
    ASSERT_EQ(first.status, 0) << first.output;
    ASSERT_EQ(first.ran(), "1.0.0") << first.output;
    // A leftover of some earlier version, so that pruning has more than one bundle to remove.
    testing::write_file(store / "v0.9.0" / "server.js", "// 0.9.0");

    offer("1.1.0");
    const Start killed = start(c.stop_at);
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.output;
    expect_pointer_names_a_whole_bundle();

    const Start offline = start("none", false);
    EXPECT_EQ(offline.status, 0) << offline.output;
    EXPECT_EQ(offline.ran(), c.runs_next) << offline.output;
    EXPECT_FALSE(fs::exists(store / "staging"));
    expect_pointer_names_a_whole_bundle();

    // And once the server is back, the update completes and the older bundles go.
    const Start online = start("none");
    EXPECT_EQ(online.status, 0) << online.output;
    EXPECT_EQ(online.ran(), "1.1.0") << online.output;
    expect_pointer_names_a_whole_bundle();
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(store)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, std::set<std::string>{"v1.1.0"});
  }
}

}  // namespace
}  // namespace quillory
