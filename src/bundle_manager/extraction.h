#pragma once
// Unpacking an archive held in memory into a folder, with the safety checks on every entry: names that
// would land outside the folder, compression methods other than stored and deflated, and damaged data
// (libzip checks each entry's CRC-32 as its last byte is read).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "bundle_manager/update_probe.h"
#include "bundle_manager/windows_names.h"

namespace quillory::platform {
class FileFlusher;
}  // namespace quillory::platform

namespace quillory::bundle_manager {

// Where an entry's name puts it below `staging`. Both '/' and '\' separate components; empty and "."
// components are skipped. A ".." component, or a name that starts with a separator or a drive prefix
// ("C:"), is refused with "zip slip rejected: {name}".
Result<std::filesystem::path> entry_destination(const std::filesystem::path& staging, std::string_view name);

// A name ending in '/' or '\' is a directory entry.
bool names_directory(std::string_view name);

// How many entries are unpacked at once on this machine: one per processor, at most four.
unsigned extraction_workers();

// What an archive may unpack to. A signed archive can still be a deflate bomb (a few megabytes that
// inflate to terabytes) or a directory of millions of entries, which would fill the user's disk or
// exhaust memory before the bundle's checks run.
struct ExtractionLimits {
  std::uint64_t max_entries = 100'000;
  std::uint64_t max_unpacked_bytes = std::uint64_t{8} << 30;
  std::uint64_t max_ratio = 50;  // unpacked bytes per byte of archive
};

// Told how many bytes of the entries have been written so far, of the total they declare: as the workers
// write, never from two threads at once and never going back, and once more when an extraction succeeds.
using UnpackProgress = std::function<void(std::uint64_t unpacked, std::uint64_t total)>;

// The most bytes an archive of `archive_size` bytes may unpack to: the ratio's share, never above the
// absolute cap.
std::uint64_t unpacked_cap(std::uint64_t archive_size, const ExtractionLimits& limits);

// Unpacks every entry into `staging`, `workers` entries at a time, each worker with a reader of its own
// over the same bytes. Before anything is written, an archive with more entries than the limit fails with
// "zip too many entries: {}", and one whose entries declare more bytes in all than `unpacked_cap` with
// "zip too large: {}"; an entry that inflates beyond its declared size fails with "extract file: {}" as
// soon as it does, so the declared sizes bound what reaches the disk. The outcome does not depend on the
// number of workers: a failure is the one the
// first failing entry gives, in the archive's order ("zip open: {}", "zip entry: {}", "zip slip rejected:
// {}", "zip entry name not allowed on Windows: {}" under the Windows rules, "mkdir: {}", "mkdir parent: {}",
// "create file: {}", "extract file: {}"); an archive that names a file twice (as the system compares names)
// is unpacked in order, by one worker, so that the later entry is the one that stays. The probe is passed
// `entry_extracted` once per file, never from two threads at once. With a flusher, each written file is
// handed to it instead of being closed; its failures are the flusher's to report. `progress`, if any, is
// told the bytes written as they are.
Status extract_archive(std::span<const std::uint8_t> bytes, const std::filesystem::path& staging,
                       const UpdateProbe& probe, unsigned workers, NameRules rules = kSystemNameRules,
                       const ExtractionLimits& limits = {}, platform::FileFlusher* flusher = nullptr,
                       const UnpackProgress& progress = {});

}  // namespace quillory::bundle_manager
