/*
 * Appends a fixed suffix per name, so "app" gives "app-sim", "app-sic" and "app-siw".
 */
#include "platform/instance_names.h"

namespace quillory::platform {

InstanceNames instance_names(std::string_view identifier) {
  const std::string id(identifier);
  return InstanceNames{.mutex = id + "-sim", .window_class = id + "-sic", .window_title = id + "-siw"};
}

}  // namespace quillory::platform
