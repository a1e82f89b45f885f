#include "platform/process_tree.h"

#include <dirent.h>
#include <signal.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace quillory::platform {

std::optional<pid_t> parent_pid_from_stat(std::string_view stat) {
  // "1234 (name) S 1 ...": after the name come the state and then the parent id.
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  auto next_field = [&rest]() -> std::string_view {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    const std::size_t end = rest.find(' ', start);
    std::string_view field = rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    return field;
  };
  if (next_field().empty()) return std::nullopt;  // state
  const std::string_view parent = next_field();
  pid_t value = 0;
  auto [end, ec] = std::from_chars(parent.data(), parent.data() + parent.size(), value);
  if (parent.empty() || ec != std::errc() || end != parent.data() + parent.size()) return std::nullopt;
  return value;
}

std::vector<pid_t> process_ids() {
  std::vector<pid_t> ids;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return ids;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string_view name = entry->d_name;
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (ec == std::errc() && end == name.data() + name.size() && pid > 0) ids.push_back(pid);
  }
  ::closedir(proc);
  return ids;
}

std::vector<pid_t> process_and_descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (pid_t pid : process_ids()) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto parent = parent_pid_from_stat(stat)) children.emplace(*parent, pid);
  }
  std::vector<pid_t> tree{root};
  for (std::size_t next = 0; next < tree.size(); ++next) {
    auto [first, last] = children.equal_range(tree[next]);
    for (auto it = first; it != last; ++it) {
      // A parent-id cycle cannot happen in one consistent snapshot, but ours is read piecemeal.
      if (std::find(tree.begin(), tree.end(), it->second) == tree.end()) tree.push_back(it->second);
    }
  }
  return tree;
}

void signal_process_tree(pid_t root, int signal, pid_t spared) {
  // The whole tree is listed before the first signal: once a parent ends, its children are handed to
  // another parent and could no longer be found.
  for (pid_t pid : process_and_descendants(root)) {
    if (pid != spared && pid > 0) ::kill(pid, signal);
  }
}

}  // namespace quillory::platform
