/*
 * Reads the process table from /proc and sends signals to processes in it. parent_table() lists
 * the numeric folders, then reads each one's stat text through current_parent() and the parser.
 * The reading takes many steps, so processes may start or end meanwhile; one that vanishes is left
 * out of the table. Signals go out either directly by id or through process descriptors, where a
 * check comes between opening and sending.
 */
#include "platform/process_tree.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "platform/file_descriptor.h"

namespace quillory::platform {

std::optional<pid_t> parent_pid_from_stat(std::string_view stat) {
  // "1234 (name) S 1 ...": after the name come the state and then the parent id.
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // For "7 (a) b) S 3 4" this leaves " S 3 4", so the next two fields are the state "S" and the
  // parent 3.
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
  // The number must fill the whole field, so "3x" is refused rather than read as 3.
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
    // Entries such as "self" are not processes; only names that are a positive number from start
    // to end count.
    if (ec == std::errc() && end == name.data() + name.size() && pid > 0) ids.push_back(pid);
  }
  ::closedir(proc);
  return ids;
}

std::optional<pid_t> current_parent(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parent_pid_from_stat(stat);
}

ParentTable parent_table() {
  ParentTable table;
  for (pid_t pid : process_ids()) {
    // A process that ended after the listing gives empty text, which the parser turns into no
    // value.
    if (auto parent = current_parent(pid)) table.emplace(pid, *parent);
  }
  return table;
}

void signal_processes(const std::vector<pid_t>& pids, int signal) {
  for (pid_t pid : pids) {
    // kill() takes 0 and negative ids to mean process groups, or with -1 every process it may
    // signal, so these must not get through.
    if (pid > 0) ::kill(pid, signal);
  }
}

void signal_processes_checked(const std::vector<pid_t>& pids, int signal,
                              const std::function<bool(pid_t pid)>& still_meant) {
  std::vector<FileDescriptor> meant;
  for (pid_t pid : pids) {
    if (pid <= 0) continue;
    // Opened before `still_meant` runs: the other way round, the id could pass to another process
    // between the check and the opening.
    FileDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // Gone already, or not ours to look at: either way nothing to signal.
    if (!process || !still_meant(pid)) continue;
    // Keeps the descriptor open beyond this round, until the sending loop below has used it.
    meant.push_back(std::move(process));
  }
  for (const FileDescriptor& process : meant) ::syscall(SYS_pidfd_send_signal, process.get(), signal, nullptr, 0);
}

}  // namespace quillory::platform
