/*
 * Starts a non-blocking connect, so that poll and the caller's timeout bound the wait, then reads
 * the socket's pending error for the outcome.
 */
#include "platform/tcp_probe.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/file_descriptor.h"

namespace quillory::platform {

bool tcp_connects(const std::string& ipv4_address, std::uint16_t port, std::chrono::milliseconds timeout) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, ipv4_address.c_str(), &address.sin_addr) != 1) return false;

  const FileDescriptor probe(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!probe) return false;
  const int fd = probe.get();
  bool connected = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    connected = true;
  } else if (errno == EINPROGRESS) {
    // Fixed once, so a signal does not restart the wait: interrupted after 200 of 500 ms, poll
    // gets about 300 more.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd watch{fd, POLLOUT, 0};
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() < 0) break;
      const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 1) {
        // A refused connect makes the socket ready too, so readiness alone proves nothing; only
        // SO_ERROR being 0 means the connection was made.
        int error = 0;
        socklen_t length = sizeof error;
        connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
      }
      break;
    }
  }
  return connected;
}

}  // namespace quillory::platform
