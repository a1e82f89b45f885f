#include "support/page_server.h"

#include <sys/socket.h>

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>

namespace quillory::testing {

using namespace std::chrono_literals;

struct PageServer::State {
  httplib::Server server;
  std::thread thread;
  std::mutex mutex;
  std::map<std::string, Reply> replies;
};

PageServer::PageServer(int port) : state_(std::make_unique<State>()) {
  // One request per connection, so that stopping never waits for a webview's idle connection.
  state_->server.set_keep_alive_max_count(1);
  // The library's default is SO_REUSEPORT alone; the connections it closes then linger in TIME_WAIT
  // without SO_REUSEADDR and keep the next engine from binding the same fixed port.
  state_->server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  });
  state_->server.Get(".*", [state = state_.get()](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(state->mutex);
    const auto found = state->replies.find(request.path);
    if (found == state->replies.end()) {
      response.status = 404;
      return;
    }
    const Reply& reply = found->second;
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    response.set_content(reply.body, reply.content_type);
  });
  if (port == 0) {
    port_ = state_->server.bind_to_any_port("127.0.0.1");
  } else {
    // Other test runs may hold the engine port for a moment.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!state_->server.bind_to_port("127.0.0.1", port)) {
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("port " + std::to_string(port) + " stays busy");
      std::this_thread::sleep_for(200ms);
    }
    port_ = port;
  }
  if (port_ <= 0) throw std::runtime_error("no port for the page server");
  // The socket already listens after binding; the thread only accepts.
  state_->thread = std::thread([state = state_.get()] { state->server.listen_after_bind(); });
}

PageServer::~PageServer() {
  while (!state_->server.is_running()) std::this_thread::sleep_for(1ms);
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::string PageServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void PageServer::page(const std::string& path, std::string html) { reply(path, Reply{.body = std::move(html)}); }

void PageServer::reply(const std::string& path, Reply reply) {
  std::lock_guard lock(state_->mutex);
  state_->replies[path] = std::move(reply);
}

}  // namespace quillory::testing
