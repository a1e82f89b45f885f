/*
 * Finds assets in a GResource bundle by joining the prefix and the request path into one resource
 * path. The table holds a reference to the bundle from construction to destruction.
 */
#include "shell/assets.h"

namespace quillory::shell {

AssetTable::AssetTable(GResource* resource, std::string prefix)
    : resource_(g_resource_ref(resource)), prefix_(std::move(prefix)) {}

AssetTable::~AssetTable() { g_resource_unref(resource_); }

// Plain joining, with no slash added: "/pages" and "/index.html" give "/pages/index.html".
std::string AssetTable::resource_path(std::string_view path) const { return prefix_ + std::string(path); }

bool AssetTable::contains(std::string_view path) const {
  // Folders of the bundle are no assets.
  if (path.empty() || path.back() == '/') return false;
  return g_resource_get_info(resource_, resource_path(path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr,
                             nullptr);
}

GBytes* AssetTable::lookup(std::string_view path) const {
  return g_resource_lookup_data(resource_, resource_path(path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
}

}  // namespace quillory::shell
