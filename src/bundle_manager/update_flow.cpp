#include "bundle_manager/update_flow.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "base/logging.h"
#include "base/outside_text.h"
#include "bundle_manager/bundle_store.h"
#include "bundle_manager/installation.h"
#include "bundle_manager/manifest.h"
#include "bundle_manager/manifest_statement.h"
#include "bundle_manager/start_history.h"
#include "bundle_manager/update_trust.h"
#include "bundle_manager/verification.h"
#include "bundle_manager/version_gate.h"

namespace quillory::bundle_manager {
namespace {

struct UpToDate {};
using AttemptOutcome = std::variant<UpToDate, ActiveBundle>;

// Steps of one attempt; the first failure ends it with its text. Every text from the manifest is shown
// escaped: until its checks have passed it is anyone's.
Result<AttemptOutcome> attempt_update(const BuildSettings& settings, const std::string& app_version,
                                      const std::optional<ActiveBundle>& cached, const OtaReporter& reporter,
                                      const UpdateLimits& limits, const UpdateProbe& probe) {
  const DistributionAccess access{settings.extra_ca_pem, settings.loopback_http};
  auto manifest = fetch_manifest(ManifestFetch{settings.manifest_url(), access, limits.manifest_head_timeout,
                                               limits.manifest_body_timeout, limits.manifest_minimum_speed});
  if (!manifest) return fail(manifest.error());

  UpdateTrust trust = read_update_trust();
  // The bundle installed now counts, whether or not the file knew of it (it may have come before it).
  if (cached) trust = after_install(std::move(trust), cached->version);
  if (manifest->signing) {
    if (auto valid = check_signed_manifest(*manifest, kPlatformName, settings.public_key_hex, limits.now()); !valid) {
      return fail(valid.error());
    }
  }
  if (auto trusted = check_update_trust(*manifest, trust); !trusted) return fail(trusted.error());
  if (manifest->signing) {
    // Remembered at once, so that a server which strips the signatures from now on is refused.
    const UpdateTrust seen = after_signed_manifest(trust, *manifest);
    if (seen != trust) {
      if (auto written = write_update_trust(seen); !written) {
        logs::bundle_manager().warn("cannot remember the signed manifest: {}", written.error());
      }
      trust = seen;
    }
  }

  // Byte for byte: the same version is not fetched again.
  if (cached && cached->version == manifest->version) return AttemptOutcome(UpToDate{});
  // Another build of the same version (another digest) is tried; this one would only fail again.
  if (failed_before(read_start_history(), manifest->version, manifest->sha256)) {
    return fail(
        fmt::format("bundle v{} failed its first start here, and this build is not tried again", manifest->version));
  }

  if (auto gate = check_min_app_version(*manifest, app_version, settings.website); !gate) return fail(gate.error());
  if (auto valid = check_bundle_version(manifest->version); !valid) return fail(valid.error());
  // From here on the version is letters, digits and "+-._" only.

  auto store = bundles_dir();
  if (!store) return fail(store.error());
  const std::filesystem::path target = *store / ("v" + manifest->version);

  auto archive = download_bundle(*manifest, reporter, access, limits.download);
  if (!archive) return fail(archive.error());
  // Debug records mark where an update spends its time; the application log tells afterwards. scripts/bench
  // finds these four records by their words (scripts/demo_helpers/log_patterns.py): keep the wording.
  logs::bundle_manager().debug("bundle v{} downloaded: {} bytes", manifest->version, archive->bytes.size());

  reporter(OtaInstalling{});
  if (auto digest = check_sha256(archive->sha256, manifest->sha256); !digest) return fail(digest.error());
  logs::bundle_manager().debug("bundle v{} SHA-256 matches the manifest", manifest->version);
  if (auto signature = verify_signature(archive->bytes, manifest->signature, settings.public_key_hex); !signature) {
    return fail(signature.error());
  }
  logs::bundle_manager().debug("bundle v{} signature verified", manifest->version);
  // The unpacking is counted as the download is: at most one status per throttle interval, and the end.
  std::optional<std::chrono::steady_clock::time_point> last_told;
  std::uint64_t told = 0;
  const UnpackProgress unpacking = [&](std::uint64_t unpacked, std::uint64_t total) {
    const auto now = limits.download.clock();
    const bool end = unpacked >= total;
    if (last_told && (unpacked == told || (!end && now - *last_told < limits.download.throttle))) return;
    last_told = now;
    told = unpacked;
    reporter(OtaInstalling{.unpacked = unpacked, .total = total});
  };
  if (auto installed = install_bundle(archive->bytes, manifest->version, target, probe, unpacking); !installed) {
    return fail(installed.error());
  }
  logs::bundle_manager().info("OTA bundle installed: v{}", manifest->version);
  if (auto written = write_update_trust(after_install(trust, manifest->version)); !written) {
    // The installed version is the floor anyway while it is active.
    logs::bundle_manager().warn("cannot remember v{} as installed: {}", manifest->version, written.error());
  }
  record_installed(BundleBuild{manifest->version, manifest->sha256}, cached);
  return AttemptOutcome(ActiveBundle{manifest->version, target});
}

}  // namespace

Result<ActiveBundle> ensure_engine_bundle(const BuildSettings& settings, const std::string& app_version,
                                          const OtaReporter& reporter) {
  return ensure_engine_bundle(settings, app_version, reporter, UpdateLimits{});
}

Result<ActiveBundle> ensure_engine_bundle(const BuildSettings& settings, const std::string& app_version,
                                          const OtaReporter& reporter, const UpdateLimits& limits,
                                          const UpdateProbe& probe) {
  reporter(OtaChecking{});
  // Read once, before anything on disk changes.
  const std::optional<ActiveBundle> cached = read_active();

  auto outcome = attempt_update(settings, app_version, cached, reporter, limits, probe);
  if (outcome) {
    if (auto* installed = std::get_if<ActiveBundle>(&*outcome)) return std::move(*installed);
    return *cached;
  }
  if (cached) {
    logs::bundle_manager().warn("OTA update skipped, running cached v{}: {}", escaped(cached->version),
                                outcome.error());
    return *cached;
  }
  return fail("Couldn't download the Quillory engine: " + outcome.error());
}

}  // namespace quillory::bundle_manager
