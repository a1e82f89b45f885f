#include "bundle_manager/installation.h"

#include <optional>

#include <fmt/format.h>

#include "base/system_error.h"
#include "bundle_manager/bundle_store.h"
#include "bundle_manager/extraction.h"
#include "platform/durable_files.h"
#include "platform/extended_length.h"
#include "platform/folder_tree.h"
#include "platform/move_path.h"
#include "platform/paths.h"

namespace quillory::bundle_manager {

namespace fs = std::filesystem;

Status install_bundle(std::span<const std::uint8_t> archive, std::string_view version, const fs::path& target,
                      const UpdateProbe& probe, const UnpackProgress& progress) {
  auto store = bundles_dir();
  if (!store) return fail(store.error());
  // The bundle's tree is reached through the extended-length form, which deep node_modules need on Windows;
  // active.json keeps the plain path.
  const fs::path staging = platform::extended_length(*store / "staging");
  const fs::path long_target = platform::extended_length(target);
  if (auto cleared = platform::remove_tree(staging); !cleared) return fail("clear dest: " + cleared.error());
  if (auto made = platform::create_folders(staging); !made) return fail("create dest: " + made.error());

  // With little else waiting to be written, one flush of the whole file system after the extraction is far
  // the fastest for thousands of files. Otherwise each file is flushed on its own and the folders after:
  // the update never waits for other programs' data.
  const platform::TreeFlush flush = platform::choose_tree_flush(platform::unwritten_bytes());
  {
    std::optional<platform::FileFlusher> flusher;
    if (flush == platform::TreeFlush::each_file_as_written) flusher.emplace();
    auto extracted = extract_archive(archive, staging, probe, extraction_workers(), kSystemNameRules, {},
                                     flusher ? &*flusher : nullptr, progress);
    auto flushed = flusher ? flusher->finish() : Status{};
    if (!extracted) return extracted;
    if (!flushed) return flushed;
  }

  if (!has_server_script(*store / "staging")) {
    static_cast<void>(platform::remove_tree(staging));
    return fail(fmt::format("bundle v{} has no {}", version, paths::kServerScript));
  }
  if (auto cleared = platform::remove_tree(long_target); !cleared) return fail("clear old install: " + cleared.error());
  // Flushing belongs to the move: the bundle must be whole on disk before its name appears.
  Status flushed;
  switch (flush) {
    case platform::TreeFlush::whole_file_system:
      flushed = platform::sync_file_system(staging);
      break;
    case platform::TreeFlush::each_file_afterwards:
      flushed = platform::flush_tree_file_by_file(staging);
      break;
    case platform::TreeFlush::each_file_as_written:
      flushed = platform::sync_folders(staging);
      break;
  }
  if (!flushed) return flushed;
  reach(probe, UpdatePoint::extracted);
  if (auto moved = platform::move_path(staging, long_target); !moved) return moved;
  if (auto flushed = platform::sync_directory(target.parent_path()); !flushed) return flushed;
  reach(probe, UpdatePoint::moved_into_place);
  return write_active(version, target, probe);
}

}  // namespace quillory::bundle_manager
