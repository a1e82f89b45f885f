/*
 * Reads what the kernel records about this process under /proc/self, plus two plain system calls.
 * The argument list and the starting environment are stored the same way, as NUL-separated
 * strings, so one reader splits both and its callers differ in the file they name. The lookup that
 * startup_environment() returns owns its copy of the variables, so it reads the file once and
 * later changes do not reach it.
 */
#include "platform/process_self.h"

#include <unistd.h>

#include <climits>
#include <fstream>
#include <iterator>

namespace quillory::platform {
namespace {

// The NUL-separated strings of one of the kernel's records of how this process was started.
std::vector<std::string> proc_self_strings(const char* file) {
  std::ifstream in(file, std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> strings;
  std::string::size_type start = 0;
  // Each NUL ends one string, so "a", NUL, NUL, "b", NUL gives "a", "" and "b": an empty argument
  // keeps its place and the last NUL adds nothing. An unreadable file gives an empty list.
  while (start < raw.size()) {
    const auto end = raw.find('\0', start);
    strings.push_back(raw.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return strings;
}

}  // namespace

std::vector<std::string> command_line() { return proc_self_strings("/proc/self/cmdline"); }

EnvLookup startup_environment() {
  // /proc/self/environ shows the block the process was started with; unsetenv() leaves it alone.
  return [variables = proc_self_strings("/proc/self/environ")](std::string_view name) -> std::optional<std::string> {
    for (const std::string& variable : variables) {
      // The size test comes first because it keeps the index in range; the '=' test stops "PATH"
      // from matching "PATHEXT=...".
      if (variable.size() > name.size() && variable.starts_with(name) && variable[name.size()] == '=') {
        return variable.substr(name.size() + 1);
      }
    }
    return std::nullopt;
  };
}

std::optional<std::string> working_directory() {
  std::string buffer(PATH_MAX, '\0');
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return std::nullopt;
  // Cuts off the padding behind the terminating NUL, which would otherwise stay part of the
  // string.
  buffer.resize(buffer.find('\0'));
  return buffer;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return self;
}

std::string_view executable_suffix() { return ""; }

char path_list_separator() { return ':'; }

std::string path_argument(const std::filesystem::path& path) { return path.native(); }

pid_t current_process_id() { return ::getpid(); }

}  // namespace quillory::platform
