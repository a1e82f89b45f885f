// A bundle of 50,000 files, installed, run and later pruned by the launcher's own code in this process:
// no descriptor stays open afterwards. The figures (descriptors and resident memory before and after)
// are printed; memory leaks themselves are the sanitizer build's to find.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "api_bridge/engine_launch.h"
#include "api_bridge/engine_shutdown.h"
#include "bundle_manager/bundle_store.h"
#include "bundle_manager/fixtures.h"
#include "bundle_manager/update_flow.h"
#include "stress_fixtures.h"
#include "support/dist_server.h"
#include "support/temp_home.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(LargeBundle, FiftyThousandFilesInstallRunAndArePrunedWithoutLeakingDescriptors) {
  testing::TempHome home;
  testing::Publisher publisher{home.root() / "publisher"};
  testing::DistServer dist;
  const BuildSettings settings{dist.base_url(), "quillory.test", publisher.public_key_hex(), "",
                               /*loopback_http=*/true};
  api_bridge::SupervisorSettings supervisor;
  supervisor.port = testing::closed_local_port();
  supervisor.launcher_executable = "/nonexistent/quillory";  // the engine runs on the system's node
  const auto limits = testing::patient_update_limits();

  // One whole update: install, start the engine, prune what is not active.
  auto update_to = [&](const std::string& version, const testing::BundleFiles& files) {
    testing::publish(dist, publisher.make_release(version, dist.url(testing::archive_path(version)), files));
    auto bundle = bundle_manager::ensure_engine_bundle(
        settings, "1.0.0", [](const bundle_manager::OtaEvent&) {}, limits);
    ASSERT_TRUE(bundle) << bundle.error();
    ASSERT_EQ(bundle->version, version);
    ASSERT_TRUE(testing::holds_exactly(bundle->path, files));
    auto started = api_bridge::start_server(settings, *bundle, supervisor);
    ASSERT_TRUE(started) << started.error();
    bundle_manager::prune_old_bundles(*bundle);
  };

  // A first, small update opens whatever the libraries keep open for good.
  update_to("0.9.0", testing::engine_bundle_files("0.9.0", 0));
  const auto before = testing::process_figures(::getpid());

  const auto large = testing::engine_bundle_files("1.0.0", 50'000);
  update_to("1.0.0", large);
  const auto installed = testing::process_figures(::getpid());

  update_to("1.1.0", testing::engine_bundle_files("1.1.0", 0));
  const auto pruned = testing::process_figures(::getpid());
  EXPECT_FALSE(fs::exists(home.app_data() / "bundles" / "v1.0.0"));
  api_bridge::stop_server();
  const auto stopped = testing::process_figures(::getpid());

  std::printf(
      "launcher with a 50,000-file bundle: open descriptors / resident memory\n"
      "  before                     %4zu  %7llu KiB\n"
      "  installed and running      %4zu  %7llu KiB\n"
      "  replaced, engine started,\n"
      "  50,000 files pruned        %4zu  %7llu KiB\n"
      "  engine stopped             %4zu  %7llu KiB\n",
      before.open_descriptors, static_cast<unsigned long long>(before.resident_kib), installed.open_descriptors,
      static_cast<unsigned long long>(installed.resident_kib), pruned.open_descriptors,
      static_cast<unsigned long long>(pruned.resident_kib), stopped.open_descriptors,
      static_cast<unsigned long long>(stopped.resident_kib));
  // While an engine runs the launcher holds its standard input: one descriptor more than without one.
  EXPECT_EQ(installed.open_descriptors, before.open_descriptors);
  EXPECT_EQ(pruned.open_descriptors, before.open_descriptors);
  EXPECT_EQ(stopped.open_descriptors, before.open_descriptors - 1);
}

}  // namespace
}  // namespace quillory
