/*
 * Runs an HTTP or HTTPS server on a background thread and answers each GET from a table of replies
 * keyed by path, shaping the delay, framing and stall of each answer. The test's thread fills the
 * table and reads the request counts while handlers use both, so they share one mutex. The same
 * mutex guards the stopping flag, on which delayed and stalled replies sleep. Destruction raises
 * that flag and wakes the sleepers before it stops the server, because a handler still asleep
 * would hold up the join.
 */
#include "support/dist_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <httplib.h>

namespace quillory::testing {

namespace fs = std::filesystem;

struct DistServer::State {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  std::string scheme;
  std::optional<TestCertificates> certificates;
  fs::path cert_dir;

  mutable std::mutex mutex;
  std::condition_variable stopping_changed;
  bool stopping = false;
  std::map<std::string, Reply> replies;
  std::map<std::string, std::size_t> counts;

  // Waits until the deadline or until the server stops; false when it stops.
  bool wait(std::optional<std::chrono::milliseconds> duration) {
    std::unique_lock lock(mutex);
    if (!duration) {
      // Without a duration the wait is a stall, which ends when the destructor sets the flag.
      stopping_changed.wait(lock, [this] { return stopping; });
      return false;
    }
    // wait_for returns the predicate's value, so true means stopping; the negation makes a
    // deadline that simply ran out return true.
    return !stopping_changed.wait_for(lock, *duration, [this] { return stopping; });
  }

  void answer(const httplib::Request& request, httplib::Response& response) {
    // Range is ignored, as a server may: every answer is the whole reply. Left alone, the library would cut
    // the body to the asked range and keep the status given here, a 200 with part of the body.
    const_cast<httplib::Request&>(request).ranges.clear();
    // The reply is copied out under the lock and used after it is released. The waits below lock
    // the same non-recursive mutex, and serve() may replace the entry while a slow answer is still
    // going out.
    std::optional<Reply> found;
    {
      std::lock_guard lock(mutex);
      // Counted before the lookup and before any delay, so requests that get a 404 or are still
      // waiting are included.
      ++counts[request.path];
      if (auto it = replies.find(request.path); it != replies.end()) found = it->second;
    }
    if (!found) {
      response.status = 404;
      response.set_content("not found", "text/plain");
      return;
    }
    const Reply reply = std::move(*found);
    if (reply.head_delay.count() > 0 && !wait(reply.head_delay)) return;
    response.status = reply.status;
    if (!reply.location.empty()) response.set_header("Location", reply.location);

    // The content providers run after this function has returned, so the lambdas share ownership
    // of the body instead of referring to the local reply.
    auto body = std::make_shared<const std::string>(reply.body);
    const std::optional<std::size_t> stall_after = reply.stall_after;
    constexpr std::size_t kPiece = 64 * 1024;
    // Sends [offset, end) in pieces, stopping at the stall point until the server goes away.
    auto send = [this, body, stall_after](std::size_t offset, std::size_t end, httplib::DataSink& sink) {
      if (stall_after && offset >= *stall_after) {
        wait(std::nullopt);
        return false;
      }
      std::size_t stop = std::min(end, offset + kPiece);
      // Cuts the piece at the stall point. With a body of 200000 bytes and a stall after 100000,
      // the pieces are 0 to 65536 and 65536 to 100000; the next call starts at the stall point and
      // waits.
      if (stall_after) stop = std::min(stop, std::max(offset, *stall_after));
      return sink.write(body->data() + offset, stop - offset);
    };
    const char* type = "application/octet-stream";
    // Chunked framing needs a provider that announces the end itself. A stalling reply with a
    // declared length announces the full body size although fewer bytes follow, so the client
    // keeps waiting for the rest.
    if (!reply.declare_length) {
      response.set_chunked_content_provider(type, [body, send](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        return send(offset, body->size(), sink);
      });
    } else if (stall_after) {
      response.set_content_provider(body->size(), type,
                                    [send](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      // The library passes the remaining length, while send
                                      // expects an absolute end.
                                      return send(offset, offset + length, sink);
                                    });
    } else {
      response.set_content(*body, type);
    }
  }
};

DistServer::DistServer(Transport transport) : state_(std::make_shared<State>()) {
  if (transport == Transport::https) {
    // mkdtemp overwrites the six X characters in place, so the string must be writable and holds
    // the real path afterwards.
    std::string pattern = (fs::temp_directory_path() / "quillory-tls-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    state_->cert_dir = pattern;
    state_->certificates = make_test_certificates(state_->cert_dir);
    state_->server = std::make_unique<httplib::SSLServer>(state_->certificates->server_cert_file.c_str(),
                                                          state_->certificates->server_key_file.c_str());
    state_->scheme = "https";
  } else {
    state_->server = std::make_unique<httplib::Server>();
    state_->scheme = "http";
  }
  if (!state_->server->is_valid()) throw std::runtime_error("test server could not be set up");
  // The handler gets a plain pointer: State owns the server, which owns the handler, and a shared
  // pointer there would form a cycle that is never freed.
  State* state = state_.get();
  state_->server->Get(".*", [state](const httplib::Request& request, httplib::Response& response) {
    state->answer(request, response);
  });
  // Binding happens on the constructing thread, so the port is known and base_url() is usable as
  // soon as the constructor returns.
  state_->port = state_->server->bind_to_any_port("127.0.0.1");
  if (state_->port <= 0) throw std::runtime_error("test server could not bind to 127.0.0.1");
  // The socket listens already, so clients may connect before the accept loop runs.
  state_->thread = std::thread([state] { state->server->listen_after_bind(); });
}

DistServer::~DistServer() {
  {
    // Setting the flag under the mutex keeps a handler from testing it, missing the notification
    // and then going to sleep.
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->stopping_changed.notify_all();
  state_->server->stop();
  // The thread is still inside the server's accept loop until it is joined, so the server may be
  // released only afterwards.
  if (state_->thread.joinable()) state_->thread.join();
  state_->server.reset();
  if (!state_->cert_dir.empty()) {
    std::error_code ec;
    fs::remove_all(state_->cert_dir, ec);
  }
}

std::string DistServer::base_url() const { return state_->scheme + "://127.0.0.1:" + std::to_string(state_->port); }

std::string DistServer::url(std::string_view path) const { return base_url() + std::string(path); }

const std::optional<TestCertificates>& DistServer::certificates() const { return state_->certificates; }

void DistServer::serve(const std::string& path, Reply reply) {
  std::lock_guard lock(state_->mutex);
  // Answers already under way keep the copy they took; the new reply applies to later requests.
  state_->replies[path] = std::move(reply);
}

std::size_t DistServer::requests(const std::string& path) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->counts.find(path);
  return it == state_->counts.end() ? 0 : it->second;
}

// Binds to port 0 so that the kernel picks a free port, reads the choice back and closes the
// socket without ever listening. The port is not reserved afterwards, so another process could
// still take it.
std::uint16_t closed_local_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace quillory::testing
