#include "bundle_manager/update_flow.h"

#include <variant>

#include "base/logging.h"
#include "bundle_manager/bundle_store.h"
#include "bundle_manager/installation.h"
#include "bundle_manager/manifest.h"
#include "bundle_manager/verification.h"
#include "bundle_manager/version_gate.h"

namespace quillory::bundle_manager {
namespace {

struct UpToDate {};
using AttemptOutcome = std::variant<UpToDate, ActiveBundle>;

// Steps of one attempt; the first failure ends it with its text.
Result<AttemptOutcome> attempt_update(const BuildSettings& settings, const std::string& app_version,
                                      const std::optional<ActiveBundle>& cached,
                                      const OtaReporter& reporter, const UpdateLimits& limits,
                                      const UpdateProbe& probe) {
  auto manifest = fetch_manifest(ManifestFetch{settings.manifest_url(), settings.extra_ca_file,
                                               limits.manifest_head_timeout, limits.manifest_body_timeout});
  if (!manifest) return fail(manifest.error());

  // Byte for byte, and no ordering: an older manifest version is installed just like a newer one.
  if (cached && cached->version == manifest->version) return AttemptOutcome(UpToDate{});

  if (auto gate = check_min_app_version(*manifest, app_version, settings.website); !gate) return fail(gate.error());
  if (auto valid = check_bundle_version(manifest->version); !valid) return fail(valid.error());

  auto store = bundles_dir();
  if (!store) return fail(store.error());
  const std::filesystem::path target = *store / ("v" + manifest->version);

  auto archive = download_bundle(*manifest, reporter, settings.extra_ca_file, limits.download);
  if (!archive) return fail(archive.error());
  // Debug records mark where an update spends its time; the application log tells afterwards.
  logs::bundle_manager().debug("bundle v{} downloaded: {} bytes", manifest->version, archive->bytes.size());

  reporter(OtaInstalling{});
  if (auto digest = check_sha256(archive->sha256, manifest->sha256); !digest) return fail(digest.error());
  logs::bundle_manager().debug("bundle v{} SHA-256 matches the manifest", manifest->version);
  if (auto signature = verify_signature(archive->bytes, manifest->signature, settings.public_key_hex); !signature) {
    return fail(signature.error());
  }
  logs::bundle_manager().debug("bundle v{} signature verified", manifest->version);
  if (auto installed = install_bundle(archive->bytes, manifest->version, target, probe); !installed) {
    return fail(installed.error());
  }
  logs::bundle_manager().info("OTA bundle installed: v{}", manifest->version);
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
    logs::bundle_manager().warn("OTA update skipped, running cached v{}: {}", cached->version, outcome.error());
    return *cached;
  }
  return fail("Couldn't download the Quillory engine: " + outcome.error());
}

}  // namespace quillory::bundle_manager
