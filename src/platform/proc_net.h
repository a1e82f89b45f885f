#pragma once
// Which processes listen on a TCP port, read from the kernel's socket tables in /proc: the listening
// sockets' inodes from /proc/net/tcp and tcp6, then the processes whose descriptors point at them.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace quillory::platform {

// One line of /proc/net/tcp or /proc/net/tcp6: the socket's inode when it is in the listening state and
// its local port is `port`, on any local address. Header lines, other states, other ports and malformed
// lines give nothing.
std::optional<std::uint64_t> listening_socket_inode(std::string_view line, std::uint16_t port);

// The inode named by a descriptor link of the form "socket:[12345]".
std::optional<std::uint64_t> socket_link_inode(std::string_view link);

// The inodes of the listening TCP sockets (IPv4 or IPv6, any local address) on the port.
std::set<std::uint64_t> listening_socket_inodes(std::uint16_t port);

// The inodes of the sockets among the process's descriptors; empty when they cannot be read (another
// user's process, or one that has ended).
std::set<std::uint64_t> socket_inodes_of(pid_t pid);

// True when one of the process's descriptors is one of these sockets.
bool holds_any(pid_t pid, const std::set<std::uint64_t>& inodes);

// True while any listening TCP socket (IPv4 or IPv6, any local address) is on the port, whether or not
// the process holding it can be seen.
bool has_listening_socket(std::uint16_t port);

// Ids of the processes holding a listening TCP socket (IPv4 or IPv6) on the port, ascending, without
// duplicates, and without `excluded` (the caller's own id). Processes whose descriptors this user may not
// read are not seen. Never fails: unreadable tables give an empty list.
std::vector<pid_t> pids_listening_on(std::uint16_t port, pid_t excluded);

}  // namespace quillory::platform
