/*
 * Listens on a loopback port and gives each accepted connection its own thread, which runs the
 * script and then closes the socket. One acceptor thread polls the listener together with a pipe,
 * so that a single byte can end its otherwise endless wait. The mutex in the state guards the stop
 * flag, the open sockets and the handler threads, while the two counters are atomic and read
 * without it. Destruction depends on order: wake the scripts, stop the acceptor, then join the
 * handlers.
 */
#include "raw_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quillory::testing {

struct RawServer::State {
  int listener = -1;
  int port = 0;
  int wake[2] = {-1, -1};  // written once to stop the accept loop
  Script script;
  std::thread acceptor;

  std::mutex mutex;
  std::condition_variable stopping_changed;
  bool stopping = false;
  std::set<int> open;
  std::vector<std::thread> handlers;
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::size_t> accepted{0};
};

std::string RawServer::Connection::read_request() {
  std::string head;
  char byte = 0;
  // Reads one byte at a time so that nothing after the blank line is consumed; a request body
  // stays in the socket for a later read.
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (::recv(fd_, &byte, 1, 0) != 1) return {};
    head.push_back(byte);
  }
  return head;
}

bool RawServer::Connection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    {
      // The lock ends before the send below, since a send blocked on a slow client would otherwise
      // keep the destructor from taking the mutex.
      std::lock_guard lock(server_.state_->mutex);
      if (server_.state_->stopping) return false;
    }
    // MSG_NOSIGNAL turns a vanished client into an error return instead of a SIGPIPE that would
    // kill the process. A send may be partial: if 300 of 1000 bytes go out, the loop continues
    // with the other 700.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    server_.state_->sent += static_cast<std::uint64_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawServer::Connection::hold() {
  std::unique_lock lock(server_.state_->mutex);
  server_.state_->stopping_changed.wait(lock, [this] { return server_.state_->stopping; });
}

RawServer::RawServer(Script script) : state_(std::make_shared<State>()) {
  state_->script = std::move(script);
  state_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed port lets the kernel choose a free one, which getsockname then reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (state_->listener < 0 || ::bind(state_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(state_->listener, 64) != 0 ||
      ::getsockname(state_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(state_->wake, O_CLOEXEC) != 0) {
    throw std::runtime_error("raw server could not listen on 127.0.0.1");
  }
  state_->port = ntohs(address.sin_port);

  State* state = state_.get();
  RawServer* self = this;
  state_->acceptor = std::thread([state, self] {
    for (;;) {
      pollfd fds[2] = {{state->listener, POLLIN, 0}, {state->wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      const int fd = ::accept4(state->listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++state->accepted;
      std::lock_guard lock(state->mutex);
      state->open.insert(fd);
      state->handlers.emplace_back([state, self, fd] {
        Connection connection(fd, *self);
        state->script(connection);
        // Erasing and closing under one lock keeps the destructor from shutting down a descriptor
        // number that has already been closed and reused.
        std::lock_guard done(state->mutex);
        state->open.erase(fd);
        ::close(fd);
      });
    }
  });
}

RawServer::~RawServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    // Wakes scripts blocked in a send or a read.
    for (const int fd : state_->open) ::shutdown(fd, SHUT_RDWR);
  }
  state_->stopping_changed.notify_all();
  const char stop = 1;
  (void)!::write(state_->wake[1], &stop, 1);
  // Once the acceptor has ended, no further handler can be added to the list.
  state_->acceptor.join();
  std::vector<std::thread> handlers;
  {
    std::lock_guard lock(state_->mutex);
    handlers.swap(state_->handlers);
  }
  // Joined without the mutex, because each handler needs it to finish.
  for (auto& handler : handlers) handler.join();
  ::close(state_->listener);
  ::close(state_->wake[0]);
  ::close(state_->wake[1]);
}

std::string RawServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(state_->port) + std::string(path);
}

std::uint64_t RawServer::bytes_sent() const { return state_->sent; }
std::size_t RawServer::connections() const { return state_->accepted; }

std::string http_head(std::string_view status, std::initializer_list<std::string_view> headers) {
  std::string head = "HTTP/1.1 " + std::string(status) + "\r\n";
  for (const auto header : headers) head += std::string(header) + "\r\n";
  return head + "Connection: close\r\n\r\n";
}

}  // namespace quillory::testing
