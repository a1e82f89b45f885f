#pragma once
// Serves the embedded page assets to webviews at quillory://localhost/…

#include <memory>

#include <webkit/webkit.h>

#include "shell/assets.h"

namespace quillory::shell {

// Registers the scheme on the context; without assets every request is answered "not found".
void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<const AssetTable> assets);

}  // namespace quillory::shell
