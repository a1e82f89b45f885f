#pragma once
// `pack`: a bundle folder into the ZIP archive the launcher installs.

#include <filesystem>

#include "base/result.h"

namespace quillory::bundle_tool {

// Packs every folder and file below `folder`, with `server.js` at the archive's root, into a new ZIP
// file at `output` (replacing an earlier one). Names are stored as UTF-8, in sorted order, so the same
// folder packs the same way. Symbolic links and special files are refused: the launcher would unpack a
// link as a plain file holding its target.
Status pack_bundle(const std::filesystem::path& folder, const std::filesystem::path& output);

}  // namespace quillory::bundle_tool
