#pragma once
// The launcher page and its icon, compiled into the program as a GResource bundle.

#include <memory>

#include "shell/assets.h"

namespace quillory {

// "/index.html" and "/icon.png".
std::shared_ptr<const shell::AssetTable> launcher_assets();

}  // namespace quillory
