#pragma once
// Unpacking an archive held in memory into a folder, with the safety checks on every entry: names that
// would land outside the folder, compression methods other than stored and deflated, and damaged data
// (libzip checks each entry's CRC-32 as its last byte is read).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/result.h"
#include "bundle_manager/update_probe.h"

namespace quillory::bundle_manager {

// Where an entry's name puts it below `staging`. Both '/' and '\' separate components; empty and "."
// components are skipped. A ".." component, or a name that starts with a separator or a drive prefix
// ("C:"), is refused with "zip slip rejected: {name}".
Result<std::filesystem::path> entry_destination(const std::filesystem::path& staging, std::string_view name);

// A name ending in '/' or '\' is a directory entry.
bool names_directory(std::string_view name);

// How many entries are unpacked at once on this machine: one per processor, at most four.
unsigned extraction_workers();

// Unpacks every entry into `staging`, `workers` entries at a time, each worker with a reader of its own
// over the same bytes. The outcome does not depend on the number of workers: a failure is the one the
// first failing entry gives, in the archive's order ("zip open: {}", "zip entry: {}", "zip slip rejected:
// {}", "mkdir: {}", "mkdir parent: {}", "create file: {}", "extract file: {}"); an archive that names a
// file twice is unpacked in order, by one worker, so that the later entry is the one that stays. The
// probe is passed `entry_extracted` once per file, never from two threads at once.
Status extract_archive(std::span<const std::uint8_t> bytes, const std::filesystem::path& staging,
                       const UpdateProbe& probe, unsigned workers);

}  // namespace quillory::bundle_manager
