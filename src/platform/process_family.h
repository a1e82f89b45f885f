#pragma once
// Which processes port clearing must never stop: the launcher, the processes it descends from (stopping
// one of those with its tree would stop the launcher too), the processes that descend from it, and the
// system's own (0 and 4 on Windows, 1 on Linux). Decided from one snapshot of parent ids.

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace quillory::platform {

using ProcessId = std::int32_t;

// Process id to parent id, as one snapshot of the system's process table shows it.
using ParentTable = std::map<ProcessId, ProcessId>;

// `own`, its ancestors as far as the table reaches, its descendants, and `system_ids`. Parent-id cycles
// (a reused id can make one) end the walk instead of looping.
std::set<ProcessId> protected_processes(ProcessId own, const ParentTable& parents,
                                        const std::vector<ProcessId>& system_ids);

}  // namespace quillory::platform
