#pragma once
// The names by which a running instance is found, all derived from the application identifier. Other
// versions of Quillory and the Windows installer (packaging/windows/quillory.nsi) look for them: keep them.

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
