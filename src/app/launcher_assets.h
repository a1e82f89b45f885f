#pragma once
// The launcher page and its icon, compiled into the program: a GResource bundle on Linux, resources of the
// executable on Windows (src/app/windows/quillory.rc.in).

#include <memory>

#include "shell/assets.h"

namespace quillory {

// "/index.html" and "/icon.png".
std::shared_ptr<const shell::AssetTable> launcher_assets();

}  // namespace quillory
