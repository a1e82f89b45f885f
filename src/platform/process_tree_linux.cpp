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

ParentTable parent_table() {
  ParentTable table;
  for (pid_t pid : process_ids()) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto parent = parent_pid_from_stat(stat)) table.emplace(pid, *parent);
  }
  return table;
}

void signal_processes(const std::vector<pid_t>& pids, int signal) {
  for (pid_t pid : pids) {
    if (pid > 0) ::kill(pid, signal);
  }
}

}  // namespace quillory::platform
