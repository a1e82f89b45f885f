#pragma once
// The system's processes (/proc on Linux, a Toolhelp snapshot on Windows): who is whose parent, and
// signals to a set of them.

#include <sys/types.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace quillory::platform {

// Linux only. The parent id from the text of /proc/<pid>/stat. The command name in parentheses may itself hold
// spaces and parentheses, so the fields are counted from the last ")".
std::optional<pid_t> parent_pid_from_stat(std::string_view stat);

// Linux only. Ids of all processes visible in /proc, in no particular order.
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

// What port clearing must never stop, whatever holds the port: `self`, its ancestors (stopping one with its
// tree would stop us too), its descendants, and the system's own processes (`system`).
std::set<pid_t> spared_processes(const ParentTable& table, pid_t self, std::initializer_list<pid_t> system);

// The processes a pass of port clearing stops on Linux: each holder with its descendants, but never the
// launcher (`self`), its ancestors, its descendants or PID 1. A holder that is one of those is left alone
// together with all that runs below it: below a development script that started the launcher, or below
// `systemd --user` holding the port through a socket unit, run the launcher's own webviews or the whole
// desktop session.
std::vector<pid_t> stop_targets(const ParentTable& table, const std::vector<pid_t>& holders, pid_t self);

// Linux only. Sends the signal to each process; failures (already gone, not permitted) are ignored.
void signal_processes(const std::vector<pid_t>& pids, int signal);

// Linux only. The same through process file descriptors, for ids read from /proc a while ago: by now an
// id may belong to another process. Each process's descriptor is opened first and `still_meant` then looks
// at it again (a descriptor, once open, names that one process for good, whatever its id is given to
// later); only the processes that pass are signalled, all of them after all the checks, so that a parent
// ended first cannot hand its children to another parent before they are looked at.
void signal_processes_checked(const std::vector<pid_t>& pids, int signal,
                              const std::function<bool(pid_t pid)>& still_meant);

// Linux only. The process's parent now, read from /proc; nothing once it has gone.
std::optional<pid_t> current_parent(pid_t pid);

}  // namespace quillory::platform
