#pragma once
// The system's processes as /proc shows them: who is whose parent, and signals to a set of them.

#include <sys/types.h>

#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace quillory::platform {

// The parent id from the text of /proc/<pid>/stat. The command name in parentheses may itself hold
// spaces and parentheses, so the fields are counted from the last ")".
std::optional<pid_t> parent_pid_from_stat(std::string_view stat);

// Ids of all processes visible in /proc, in no particular order.
std::vector<pid_t> process_ids();

// Each visible process's parent id, read once. A process tree must be listed from one such reading before
// the first signal: once a parent ends, its children are handed to another parent and could no longer be
// found.
using ParentTable = std::map<pid_t, pid_t>;
ParentTable parent_table();

// The process followed by all its descendants in the table (children first found, then theirs). `root` is
// listed even if the table does not hold it.
std::vector<pid_t> process_and_descendants(const ParentTable& table, pid_t root);

// The process's parent, its parent's parent and so on, nearest first, as far as the table knows them.
std::vector<pid_t> ancestors(const ParentTable& table, pid_t pid);

// Sends the signal to each process; failures (already gone, not permitted) are ignored.
void signal_processes(const std::vector<pid_t>& pids, int signal);

}  // namespace quillory::platform
