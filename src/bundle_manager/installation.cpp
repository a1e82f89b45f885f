#include "bundle_manager/installation.h"

#include <fmt/format.h>

#include "base/system_error.h"
#include "bundle_manager/bundle_store.h"
#include "bundle_manager/extraction.h"
#include "platform/durable_files.h"
#include "platform/paths.h"

namespace quillory::bundle_manager {

namespace fs = std::filesystem;

Status install_bundle(std::span<const std::uint8_t> archive, std::string_view version, const fs::path& target,
                      const UpdateProbe& probe) {
  auto store = bundles_dir();
  if (!store) return fail(store.error());
  const fs::path staging = *store / "staging";

  std::error_code ec;
  if (fs::exists(fs::symlink_status(staging, ec))) {
    fs::remove_all(staging, ec);
    if (ec) return fail("clear dest: " + system_error_text(ec));
  }
  fs::create_directories(staging, ec);
  if (ec) return fail("create dest: " + system_error_text(ec));

  if (auto extracted = extract_archive(archive, staging, probe, extraction_workers()); !extracted) return extracted;

  if (!has_server_script(staging)) {
    fs::remove_all(staging, ec);
    return fail(fmt::format("bundle v{} has no {}", version, paths::kServerScript));
  }
  if (fs::exists(fs::symlink_status(target, ec))) {
    fs::remove_all(target, ec);
    if (ec) return fail("clear old install: " + system_error_text(ec));
  }
  // Flushing belongs to the move: the bundle must be whole on disk before its name appears.
  if (auto flushed = platform::sync_tree(staging); !flushed) return flushed;
  reach(probe, UpdatePoint::extracted);
  fs::rename(staging, target, ec);
  if (ec) return fail(system_error_text(ec));
  if (auto flushed = platform::sync_directory(target.parent_path()); !flushed) return flushed;
  reach(probe, UpdatePoint::moved_into_place);
  return write_active(version, target, probe);
}

}  // namespace quillory::bundle_manager
