#include "platform/tcp_probe.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace quillory::platform {
namespace {

// Winsock is started once for the process and left running: other users of it (libcurl) start it too,
// and the system counts the starts.
bool winsock_started() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

}  // namespace

bool tcp_connects(const std::string& ipv4_address, std::uint16_t port, std::chrono::milliseconds timeout) {
  if (!winsock_started()) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  if (::inet_pton(AF_INET, ipv4_address.c_str(), &address.sin_addr) != 1) return false;

  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  u_long non_blocking = 1;
  bool connected = false;
  if (::ioctlsocket(s, FIONBIO, &non_blocking) == 0) {
    const int rc = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (rc == 0) {
      connected = true;
    } else if (::WSAGetLastError() == WSAEWOULDBLOCK) {
      // Winsock reports a refused connect through the exception set, a made one through the write set.
      fd_set writable;
      fd_set failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      timeval limit{};
      limit.tv_sec = static_cast<long>(timeout.count() / 1000);
      limit.tv_usec = static_cast<long>((timeout.count() % 1000) * 1000);
      if (::select(0, nullptr, &writable, &failed, &limit) > 0 && FD_ISSET(s, &writable)) connected = true;
    }
  }
  ::closesocket(s);
  return connected;
}

}  // namespace quillory::platform
