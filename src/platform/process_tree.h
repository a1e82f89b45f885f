#pragma once
// The system's processes as /proc shows them, and signals to a process together with its descendants.

#include <sys/types.h>

#include <optional>
#include <string_view>
#include <vector>

namespace quillory::platform {

// The parent id from the text of /proc/<pid>/stat. The command name in parentheses may itself hold
// spaces and parentheses, so the fields are counted from the last ")".
std::optional<pid_t> parent_pid_from_stat(std::string_view stat);

// Ids of all processes visible in /proc, in no particular order.
std::vector<pid_t> process_ids();

// The process followed by all its descendants (children first found, then theirs), from one snapshot of
// the parent ids. `root` is listed even if it is not (or no longer) visible.
std::vector<pid_t> process_and_descendants(pid_t root);

// Sends the signal to the process and all its descendants, never to `spared` (the caller's own id);
// failures (already gone, not permitted) are ignored.
void signal_process_tree(pid_t root, int signal, pid_t spared);

}  // namespace quillory::platform
