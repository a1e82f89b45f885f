/*
 * Serves launcher assets from the running executable's resources, through one table built on first
 * use.
 */
#include "app/launcher_assets.h"

#include <windows.h>

namespace quillory {

std::shared_ptr<const shell::AssetTable> launcher_assets() {
  static const auto assets = std::make_shared<const shell::AssetTable>(::GetModuleHandleW(nullptr));
  return assets;
}

}  // namespace quillory
