#include "platform/port_holders.h"

// Windows' socket headers before anything that includes windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, whose types it uses.
#include <iphlpapi.h>

#include <algorithm>
#include <vector>

#include "platform/file_descriptor.h"
#include "platform/port_tools.h"
#include "platform/process_tree.h"
#include "platform/win32.h"

namespace quillory::platform {
namespace {

// The owners of the listeners on the port in one of the TCP tables (IPv4 or IPv6); false when the table
// cannot be read.
template <class Table>
bool collect_listener_owners(ULONG family, std::uint16_t port, std::vector<pid_t>& owners) {
  std::vector<unsigned char> buffer;
  DWORD size = 0;
  DWORD result = ERROR_INSUFFICIENT_BUFFER;
  // The table may grow between the call that sizes it and the one that fills it.
  for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
    buffer.resize(size);
    result = ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family,
                                   TCP_TABLE_OWNER_PID_LISTENER, 0);
  }
  if (result != NO_ERROR) return false;
  const auto* table = reinterpret_cast<const Table*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    // The port is in network byte order in the low 16 bits.
    const DWORD raw = table->table[i].dwLocalPort;
    const auto local_port = static_cast<std::uint16_t>(((raw & 0xff) << 8) | ((raw >> 8) & 0xff));
    if (local_port == port) owners.push_back(static_cast<pid_t>(table->table[i].dwOwningPid));
  }
  return true;
}

// The user (SID) of the process's token, as TOKEN_USER's bytes; empty when it cannot be read.
std::vector<unsigned char> token_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  const FileDescriptor token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, user.data(), size, &size)) return {};
  return user;
}

}  // namespace

ProcessOwner process_owner(pid_t pid) {
  // The limited right is what Windows grants on other users' processes too, where they may be asked at all.
  const FileDescriptor process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process) return ProcessOwner::unknown;
  const auto theirs = token_user(process.get());
  const auto ours = token_user(::GetCurrentProcess());
  if (theirs.empty() || ours.empty()) return ProcessOwner::unknown;
  const auto* their_user = reinterpret_cast<const TOKEN_USER*>(theirs.data());
  const auto* our_user = reinterpret_cast<const TOKEN_USER*>(ours.data());
  return ::EqualSid(their_user->User.Sid, our_user->User.Sid) ? ProcessOwner::this_user : ProcessOwner::other_user;
}

bool running_elevated() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
  const FileDescriptor token(raw);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return ::GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated != 0;
}

std::vector<pid_t> port_holders(std::uint16_t port) {
  const auto listeners = netstat_listeners(port);
  return {listeners.begin(), listeners.end()};
}

bool port_still_held(std::uint16_t port) { return !port_holders(port).empty(); }

// taskkill's /T reaches the holder's descendants itself; each holder is one run, in the order given.
std::vector<SparedHolder> stop_port_holders(std::uint16_t, const std::vector<pid_t>& found, bool force,
                                            pid_t launcher) {
  std::vector<pid_t> holders = found;
  auto spared = spare_others(holders);
  for (pid_t holder : holders) taskkill_tree(static_cast<ProcessId>(holder), force, {}, launcher);
  return spared;
}

bool port_held_only_by(std::uint16_t port, pid_t owner) {
  std::vector<pid_t> owners;
  // Where the system cannot say who listens (no table, or listeners without an owning process, as under
  // Wine), there is nothing to hold the engine against, and the start goes on as it did before the check.
  if (!collect_listener_owners<MIB_TCPTABLE_OWNER_PID>(AF_INET, port, owners) ||
      !collect_listener_owners<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, port, owners)) {
    return true;
  }
  std::erase(owners, 0);
  if (owners.empty()) return true;
  const auto family = process_and_descendants(parent_table(), owner);
  return std::ranges::all_of(owners, [&](pid_t pid) { return std::ranges::find(family, pid) != family.end(); });
}

}  // namespace quillory::platform
