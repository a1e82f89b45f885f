/*
 * Links a TCP port to processes through socket inodes. The table side parses each line of the two
 * /proc/net files and keeps the inodes listening on the port; the process side reads the links in
 * /proc/<pid>/fd and keeps the inodes they name. A process holds the port when the two sets share
 * an inode. What cannot be opened or parsed adds nothing, so callers get a smaller set and no
 * error.
 */
#include "platform/proc_net.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <set>
#include <string>

#include "platform/process_tree.h"

namespace quillory::platform {
namespace {

// The kernel's TCP_LISTEN, as the "st" column shows it.
constexpr std::string_view kListenState = "0A";

// A run of blanks counts as one separator, so padded columns give no empty fields. The views point
// into `line` and are valid only as long as its text.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t\r\n", at);
    if (start == std::string_view::npos) break;
    std::size_t end = line.find_first_of(" \t\r\n", start);
    if (end == std::string_view::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    at = end;
  }
  return fields;
}

template <class T>
std::optional<T> parse_whole(std::string_view text, int base) {
  if (text.empty()) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text must be a number that fits T: "12a" stops early, and 70000 overflows a 16-bit
  // type; both give nothing.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool all_hex(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  });
}

// A table that cannot be opened fails the first getline and leaves `inodes` as it was.
void collect_listening_inodes(const char* table, std::uint16_t port, std::set<std::uint64_t>& inodes) {
  std::ifstream in(table);
  std::string line;
  while (std::getline(in, line)) {
    if (auto inode = listening_socket_inode(line, port)) inodes.insert(*inode);
  }
}

}  // namespace

std::optional<std::uint64_t> listening_socket_inode(std::string_view line, std::uint16_t port) {
  // "  sl  local_address rem_address   st tx_queue:rx_queue tr:tm->when retrnsmt   uid  timeout inode ..."
  const auto fields = fields_of(line);
  // The inode is field 9 counting from 0, because pairs joined by a colon, such as
  // tx_queue:rx_queue, are one field.
  if (fields.size() < 10) return std::nullopt;
  // Entries start with a number and a colon, such as "0:"; the header's "sl" is turned away here.
  if (!fields[0].ends_with(':') || !parse_whole<unsigned>(fields[0].substr(0, fields[0].size() - 1), 10)) {
    return std::nullopt;
  }
  const std::string_view local = fields[1];
  const std::size_t colon = local.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view address = local.substr(0, colon);
  // IPv4 (8 hex digits) or IPv6 (32); which one does not matter, any local address counts.
  if ((address.size() != 8 && address.size() != 32) || !all_hex(address)) return std::nullopt;
  const std::string_view port_hex = local.substr(colon + 1);
  if (port_hex.size() != 4 || !all_hex(port_hex)) return std::nullopt;
  // The column is hexadecimal: 1F90 matches port 8080.
  if (parse_whole<std::uint16_t>(port_hex, 16) != port) return std::nullopt;
  if (fields[3] != kListenState) return std::nullopt;
  auto inode = parse_whole<std::uint64_t>(fields[9], 10);
  // Inode 0 is a socket already on its way out; nothing can be matched to it.
  if (!inode || *inode == 0) return std::nullopt;
  return inode;
}

std::optional<std::uint64_t> socket_link_inode(std::string_view link) {
  constexpr std::string_view prefix = "socket:[";
  if (!link.starts_with(prefix) || !link.ends_with(']')) return std::nullopt;
  // "socket:[12345]" has 14 characters, so 14 - 8 - 1 = 5 are taken from position 8. Empty
  // brackets give nothing.
  return parse_whole<std::uint64_t>(link.substr(prefix.size(), link.size() - prefix.size() - 1), 10);
}

std::set<std::uint64_t> listening_socket_inodes(std::uint16_t port) {
  std::set<std::uint64_t> inodes;
  collect_listening_inodes("/proc/net/tcp", port, inodes);
  collect_listening_inodes("/proc/net/tcp6", port, inodes);
  return inodes;
}

std::set<std::uint64_t> socket_inodes_of(pid_t pid) {
  std::set<std::uint64_t> inodes;
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fd_dir.c_str());
  if (dir == nullptr) return inodes;
  char link[64];
  while (const dirent* entry = ::readdir(dir)) {
    // Passes over "." and "..", which are not descriptors.
    if (entry->d_name[0] == '.') continue;
    const std::string path = fd_dir + "/" + entry->d_name;
    const ssize_t length = ::readlink(path.c_str(), link, sizeof link);
    // readlink cuts a long target without an error and adds no terminator, so a length that fills
    // the buffer may be a cut link and is skipped.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link) continue;
    if (auto inode = socket_link_inode(std::string_view(link, static_cast<std::size_t>(length)))) inodes.insert(*inode);
  }
  ::closedir(dir);
  return inodes;
}

bool holds_any(pid_t pid, const std::set<std::uint64_t>& inodes) {
  return std::ranges::any_of(socket_inodes_of(pid), [&](std::uint64_t inode) { return inodes.contains(inode); });
}

bool has_listening_socket(std::uint16_t port) { return !listening_socket_inodes(port).empty(); }

std::vector<pid_t> pids_listening_on(std::uint16_t port, pid_t excluded) {
  const auto inodes = listening_socket_inodes(port);
  // With no listening socket nothing can match, and the walk over every process's descriptors is
  // saved.
  if (inodes.empty()) return {};

  std::vector<pid_t> holders;
  for (pid_t pid : process_ids()) {
    if (pid != excluded && holds_any(pid, inodes)) holders.push_back(pid);
  }
  // unique drops only neighbouring duplicates, so the sort must come first.
  std::sort(holders.begin(), holders.end());
  holders.erase(std::unique(holders.begin(), holders.end()), holders.end());
  return holders;
}

}  // namespace quillory::platform
