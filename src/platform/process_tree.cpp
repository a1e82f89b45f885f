/*
 * Works out from a table of parent ids which processes may be stopped and which must be left
 * alone. stop_targets() first collects the spared set from the ancestors and descendants of
 * `self`, then expands each remaining holder into its tree. These functions send no signal and
 * read nothing from the system, so their answer is as current as the table they get.
 */
#include "platform/process_tree.h"

#include <algorithm>

namespace quillory::platform {

std::vector<pid_t> process_and_descendants(const ParentTable& table, pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, parent] : table) children.emplace(parent, pid);
  std::vector<pid_t> tree{root};
  // `tree` is both result and work queue. It grows inside the loop, so it is walked by index:
  // push_back() could invalidate an iterator.
  for (std::size_t next = 0; next < tree.size(); ++next) {
    auto [first, last] = children.equal_range(tree[next]);
    for (auto it = first; it != last; ++it) {
      // A parent-id cycle cannot happen in one consistent snapshot, but ours is read piecemeal.
      if (std::find(tree.begin(), tree.end(), it->second) == tree.end()) tree.push_back(it->second);
    }
  }
  return tree;
}

std::vector<pid_t> ancestors(const ParentTable& table, pid_t pid) {
  std::vector<pid_t> chain;
  for (auto found = table.find(pid); found != table.end() && found->second > 0; found = table.find(found->second)) {
    // A table read piecemeal could hold a cycle; a real chain never visits a process twice.
    if (std::find(chain.begin(), chain.end(), found->second) != chain.end()) break;
    chain.push_back(found->second);
  }
  return chain;
}

std::set<pid_t> spared_processes(const ParentTable& table, pid_t self, std::initializer_list<pid_t> system) {
  std::set<pid_t> spared(system);
  spared.insert(self);
  // Ancestors are added without their other children: with 40 the parent of both 50 (`self`) and
  // 51, the set holds 40 but not 51.
  for (pid_t pid : ancestors(table, self)) spared.insert(pid);
  for (pid_t pid : process_and_descendants(table, self)) spared.insert(pid);
  return spared;
}

std::vector<pid_t> stop_targets(const ParentTable& table, const std::vector<pid_t>& holders, pid_t self) {
  const std::set<pid_t> spared = spared_processes(table, self, {1});
  std::vector<pid_t> targets;
  for (pid_t holder : holders) {
    if (spared.contains(holder)) continue;
    for (pid_t pid : process_and_descendants(table, holder)) {
      // Holders can overlap: if 20 and its child 21 both hold the port, 21 is reached twice but
      // listed once.
      if (!spared.contains(pid) && std::find(targets.begin(), targets.end(), pid) == targets.end()) {
        targets.push_back(pid);
      }
    }
  }
  return targets;
}

}  // namespace quillory::platform
