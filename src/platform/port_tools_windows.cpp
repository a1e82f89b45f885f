#include "platform/port_tools.h"

#include "platform/file_descriptor.h"
#include "platform/win32.h"

#include "platform/netstat_output.h"
#include "platform/process.h"
#include "platform/process_tree.h"

namespace quillory::platform {
namespace {

// Runs the tool to its end with no window and returns its standard output; empty when it cannot be run.
std::string run_capturing(const std::filesystem::path& program, std::vector<std::string> arguments) {
  SECURITY_ATTRIBUTES plain{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  if (!::CreatePipe(&read_raw, &write_raw, &plain, 0)) return {};
  FileDescriptor output_read(read_raw);
  FileDescriptor output_write(write_raw);

  SpawnRequest request{.program = program, .arguments = std::move(arguments), .environment = current_environment()};
  request.stdout_fd = output_write.get();
  auto child = spawn(request);
  // Our copy of the write end goes, so that the read below ends when the tool's does.
  output_write.reset();
  if (!child) return {};
  child->close_stdin();

  std::string output;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(output_read.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
  child->wait();
  return output;
}

}  // namespace

std::filesystem::path system_program(std::string_view file_name) {
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  // Without a system folder the tool cannot be run, and a bare name would be searched for.
  if (length == 0 || length >= MAX_PATH) return {};
  return std::filesystem::path(std::wstring(folder, length)) / win32::to_wide(file_name);
}

std::vector<ProcessId> netstat_listeners(std::uint16_t port, const PortTools& tools) {
  return netstat_listening_pids(run_capturing(tools.netstat, {"-ano"}), port,
                                static_cast<ProcessId>(current_process_id()));
}

bool taskkill_tree(ProcessId pid, bool force, const PortTools& tools, pid_t launcher) {
  // The System Idle Process and System.
  if (spared_processes(parent_table(), launcher, {0, 4}).contains(pid)) return false;
  run_capturing(tools.taskkill, taskkill_arguments(pid, force));
  return true;
}

}  // namespace quillory::platform
