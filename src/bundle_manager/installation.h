#pragma once
// Installing a verified archive: unpack it into the staging area (extraction.h), check that the result is
// a usable bundle, move it to its version directory and make it active.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/result.h"
#include "bundle_manager/extraction.h"
#include "bundle_manager/update_probe.h"

namespace quillory::bundle_manager {

// Unpacks the archive into `bundles/staging`, then replaces `target` with it and writes active.json.
// Each step's failure carries its label ("clear dest: {}", "zip open: {}", "extract file: {}", …).
// The unpacked bundle is flushed to the disk before it moves into place, and the move before active.json
// names it, so that a bundle which active.json names is complete on disk even after a power cut.
// `progress` is told the bytes unpacked as extract_archive tells them.
Status install_bundle(std::span<const std::uint8_t> archive, std::string_view version,
                      const std::filesystem::path& target, const UpdateProbe& probe = {},
                      const UnpackProgress& progress = {});

}  // namespace quillory::bundle_manager
