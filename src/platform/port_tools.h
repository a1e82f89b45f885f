#pragma once
// Windows' own tools for freeing a port: `netstat -ano` lists the listeners with their process ids, and
// `taskkill` stops a process together with its tree. The tools are named by path so that tests can put
// stand-ins in their place; the launcher runs the system's own from its system folder, never a program of
// that name planted beside the launcher, in the current folder or on the search path.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_self.h"

namespace quillory::platform {

// A Windows process id as netstat and taskkill show it.
using ProcessId = std::int32_t;

// Windows only: the system folder (System32) joined with the file name.
std::filesystem::path system_program(std::string_view file_name);

struct PortTools {
  std::filesystem::path netstat = system_program("netstat.exe");
  std::filesystem::path taskkill = system_program("taskkill.exe");
};

// "/PID", the id in decimal, "/T", and "/F" when forced.
std::vector<std::string> taskkill_arguments(ProcessId pid, bool force);

// Windows only, below.

// The ids `netstat -ano` shows listening on the port, without this process; empty when netstat cannot be
// run. Its exit status and error output are ignored.
std::vector<ProcessId> netstat_listeners(std::uint16_t port, const PortTools& tools = {});

// Runs taskkill on the process and its tree and waits for it to end, unless the process is `launcher`, one
// of its ancestors or descendants, or the system's (0 and 4): those are never stopped, whatever holds the
// port. True when taskkill ran. Its exit status and output are ignored.
bool taskkill_tree(ProcessId pid, bool force, const PortTools& tools = {}, pid_t launcher = current_process_id());

}  // namespace quillory::platform
