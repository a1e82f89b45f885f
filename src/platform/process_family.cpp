/*
 * Collects the processes to keep: the system ids, `own`, its ancestors and its descendants, as one
 * parent table shows them.
 */
#include "platform/process_family.h"

namespace quillory::platform {

std::set<ProcessId> protected_processes(ProcessId own, const ParentTable& parents,
                                        const std::vector<ProcessId>& system_ids) {
  std::set<ProcessId> kept(system_ids.begin(), system_ids.end());
  kept.insert(own);
  for (auto at = parents.find(own); at != parents.end();) {
    const ProcessId parent = at->second;
    // Ends the climb at an id already kept, so a loop in the table cannot run forever.
    if (!kept.insert(parent).second) break;
    at = parents.find(parent);
  }
  std::vector<ProcessId> frontier{own};
  // Kept apart from `kept`, where a descendant that is also a system id would already be present
  // and its children never visited.
  std::set<ProcessId> descendants{own};
  while (!frontier.empty()) {
    const ProcessId parent = frontier.back();
    frontier.pop_back();
    for (const auto& [pid, its_parent] : parents) {
      if (its_parent == parent && descendants.insert(pid).second) frontier.push_back(pid);
    }
  }
  kept.insert(descendants.begin(), descendants.end());
  return kept;
}

}  // namespace quillory::platform
