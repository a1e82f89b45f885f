#pragma once
// A TCP server on 127.0.0.1 that plays a script on each connection, for servers that break HTTP: that
// accept and never answer, send more or less than they announce, or send without end. Each connection
// runs on a thread of its own; destroying the server wakes every script and waits for them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quillory::testing {

class RawServer {
 public:
  class Connection {
   public:
    // The request head, up to and including the blank line; empty when the client went away first.
    std::string read_request();
    // Sends all the bytes; false once the client has gone or the server is stopping.
    bool send(std::string_view bytes);
    // Waits, answering nothing, until the server is destroyed.
    void hold();

   private:
    friend class RawServer;
    Connection(int fd, RawServer& server) : fd_(fd), server_(server) {}
    int fd_;
    RawServer& server_;
  };
  using Script = std::function<void(Connection&)>;

  explicit RawServer(Script script);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string url(std::string_view path) const;
  // Body and head bytes sent on all connections so far.
  std::uint64_t bytes_sent() const;
  std::size_t connections() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// "HTTP/1.1 {status}\r\n" with the header lines and the blank line; `Connection: close` is always added.
std::string http_head(std::string_view status, std::initializer_list<std::string_view> headers = {});

}  // namespace quillory::testing
