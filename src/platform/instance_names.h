#pragma once
// The names by which a running instance is found, all derived from the application identifier.

#include <string>
#include <string_view>

namespace quillory::platform {

struct InstanceNames {
  std::string mutex;         // "{identifier}-sim": marks the running instance
  std::string window_class;  // "{identifier}-sic": the class of its hidden hand-over window
  std::string window_title;  // "{identifier}-siw": that window's title
};

InstanceNames instance_names(std::string_view identifier);

}  // namespace quillory::platform
