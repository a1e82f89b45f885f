/*
 * Lets one process at a time hold a lock file and passes a message from a later start to the
 * running one. The lock is a flock tied to an open descriptor; the message crosses a Unix socket
 * as one frame and is answered with one byte. On the listening side GLib sources accept peers,
 * feed their bytes to a frame reader and then call on_message, so a main loop has to run.
 * send_handover is the blocking counterpart, with one deadline over connect, send and answer. The
 * lock should be won before start(), which removes whatever socket it finds at its path.
 */
#include "platform/instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "base/system_error.h"

namespace quillory::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A peer has this long to send its frame once connected; its own limit is the same.
constexpr guint kPeerSilenceLimitMs = 10'000;

std::string errno_text(std::string_view step) { return fmt::format("{}: {}", step, system_error_text(errno)); }

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The terminating NUL has to fit too: sun_path holds 108 bytes on Linux, so 107 is the longest
  // path that passes.
  if (text.size() >= sizeof address.sun_path) return fail(fmt::format("socket path too long: {}", text));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

bool peer_is_same_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  // The kernel records these credentials when the peer connects, so the peer cannot state them
  // itself. A failed query counts as a stranger.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == ::geteuid();
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// InstanceLock

Result<LockAttempt> InstanceLock::try_acquire(const std::filesystem::path& file) {
  // The file's existence means nothing, only the flock on it does, so a file left by a crash
  // blocks nobody. O_CLOEXEC keeps a program started from here from inheriting the descriptor and
  // with it the lock.
  FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return fail(errno_text(fmt::format("open lock file {}", file.string())));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    // Held elsewhere is a successful attempt with an empty lock, which callers must tell apart
    // from an error.
    if (errno == EWOULDBLOCK) return LockAttempt{};
    return fail(errno_text(fmt::format("lock {}", file.string())));
  }
  LockAttempt attempt;
  attempt.lock.emplace(InstanceLock(std::move(fd)));
  return attempt;
}

// ---------------------------------------------------------------------------------------------------------
// HandoverListener

struct HandoverListener::State {
  struct Connection {
    FileDescriptor fd;
    HandoverFrameReader reader;
    guint watch = 0;
    guint deadline = 0;
  };

  std::filesystem::path path;
  FileDescriptor listen_fd;
  guint accept_watch = 0;
  OnMessage on_message;
  std::map<int, Connection> connections;

  // The GLib sources hold a raw pointer to this State, so each one has to be gone before its
  // memory is.
  ~State() {
    while (!connections.empty()) drop(connections.begin()->first);
    if (accept_watch != 0) g_source_remove(accept_watch);
    listen_fd.reset();
    ::unlink(path.c_str());
  }

  void drop(int fd) {
    auto found = connections.find(fd);
    if (found == connections.end()) return;
    // Both sources go before erase closes the descriptor: the kernel may give the same number to
    // the next peer, and a leftover deadline would then drop that one.
    if (found->second.watch != 0) g_source_remove(found->second.watch);
    if (found->second.deadline != 0) g_source_remove(found->second.deadline);
    connections.erase(found);
  }

  static gboolean on_acceptable(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<State*>(data);
    // Takes the whole queue in one wakeup; the listening socket is non-blocking, so an empty queue
    // ends the loop through a failed accept.
    while (true) {
      FileDescriptor fd(::accept4(self->listen_fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (fd.get() < 0) break;
      if (!peer_is_same_user(fd.get())) continue;  // closed unanswered
      const int key = fd.get();
      Connection& connection = self->connections[key];
      connection.fd = std::move(fd);
      connection.watch =
          g_unix_fd_add(key, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &State::on_readable, self);
      // Counted from the accept and not renewed by arriving bytes, so a peer that trickles its
      // frame is dropped as well. The callback gets the map key, not a Connection pointer, and
      // looks it up again; the destroy notify frees the pair whether the source fires or is
      // removed early.
      connection.deadline = g_timeout_add_full(
          G_PRIORITY_DEFAULT, kPeerSilenceLimitMs,
          [](gpointer data) -> gboolean {
            auto* entry = static_cast<std::pair<State*, int>*>(data);
            auto found = entry->first->connections.find(entry->second);
            if (found != entry->first->connections.end()) {
              found->second.deadline = 0;  // this source ends by returning G_SOURCE_REMOVE
              entry->first->drop(entry->second);
            }
            return G_SOURCE_REMOVE;
          },
          new std::pair<State*, int>(self, key),
          [](gpointer data) { delete static_cast<std::pair<State*, int>*>(data); });
    }
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<State*>(data);
    auto found = self->connections.find(fd);
    if (found == self->connections.end()) return G_SOURCE_REMOVE;
    Connection& connection = found->second;

    char buffer[16 * 1024];
    while (true) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got > 0) {
        if (connection.reader.feed(std::string_view(buffer, static_cast<std::size_t>(got))) !=
            HandoverFrameReader::State::incomplete) {
          break;
        }
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      // Nothing more for now: the reader keeps the partial frame and the watch stays for the rest.
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
      break;  // end of stream or error before a whole frame
    }

    const bool complete = connection.reader.state() == HandoverFrameReader::State::complete;
    // Copied out because drop() below destroys the connection together with its reader.
    const HandoverMessage message = complete ? connection.reader.message() : HandoverMessage{};
    if (complete) {
      const char ack = kHandoverAck;
      // The answer confirms arrival, not handling, since on_message runs later. A sender that has
      // already left costs only the answer; MSG_NOSIGNAL turns its SIGPIPE into an error that is
      // ignored.
      [[maybe_unused]] const ssize_t sent = ::send(fd, &ack, 1, MSG_NOSIGNAL);
    }
    // The watch ends by returning G_SOURCE_REMOVE, so it must not be removed again.
    connection.watch = 0;
    self->drop(fd);
    // Comes last, with the connection already closed, and nothing of self is touched afterwards.
    if (complete) self->on_message(message);
    return G_SOURCE_REMOVE;
  }
};

HandoverListener::HandoverListener(std::unique_ptr<State> state) : state_(std::move(state)) {}

HandoverListener::~HandoverListener() = default;

Result<std::unique_ptr<HandoverListener>> HandoverListener::start(const std::filesystem::path& socket_path,
                                                                  OnMessage on_message) {
  auto address = socket_address(socket_path);
  if (!address) return fail(address.error());

  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(errno_text("create socket"));
  // bind refuses a path that exists, even when the socket there has no listener any more. A
  // missing file is the normal case.
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) {
    return fail(errno_text(fmt::format("remove stale socket {}", socket_path.string())));
  }
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return fail(errno_text(fmt::format("bind {}", socket_path.string())));
  }
  // Only this user may connect; the directory is private too, but the socket must not rely on it.
  ::chmod(socket_path.c_str(), 0600);
  if (::listen(fd.get(), 16) != 0) {
    // The text is taken before unlink, which may overwrite errno.
    const std::string error = errno_text("listen");
    ::unlink(socket_path.c_str());
    return fail(error);
  }

  auto state = std::make_unique<State>();
  state->path = socket_path;
  state->listen_fd = std::move(fd);
  state->on_message = std::move(on_message);
  // Attached last, when the fields its callback reads are set. Moving the unique_ptr below leaves
  // the State at the same address, so the raw pointer stays valid.
  state->accept_watch = g_unix_fd_add(state->listen_fd.get(), G_IO_IN, &State::on_acceptable, state.get());
  return std::unique_ptr<HandoverListener>(new HandoverListener(std::move(state)));
}

// ---------------------------------------------------------------------------------------------------------
// send_handover

namespace {

// Sets both socket time limits to what is left until the deadline; false when nothing is left.
bool limit_socket_to(int fd, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  // A zero timeval would mean no limit at all, so running out of time must end here. Otherwise
  // 1,500,000 microseconds become 1 s and 500,000 us.
  if (left.count() <= 0) return false;
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
  limit.tv_usec = static_cast<suseconds_t>(left.count() % 1'000'000);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return true;
}

// An expired socket limit shows up as EAGAIN, whose text would mislead, so ETIMEDOUT is named
// instead.
std::string timed_out(std::string_view step) { return fmt::format("{}: {}", step, system_error_text(ETIMEDOUT)); }

}  // namespace

Result<HandoverDelivery> send_handover(const std::filesystem::path& socket_path, const HandoverMessage& message,
                                       std::chrono::milliseconds limit) {
  // Fixed once for all steps: with a limit of 5 s, a connect that takes 2 s leaves 3 s for sending
  // and the answer.
  const auto deadline = Clock::now() + limit;
  auto address = socket_address(socket_path);
  if (!address) return fail(address.error());

  // Blocking, unlike the listener's sockets, because the send and receive limits act only on
  // blocking calls.
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(errno_text("create socket"));
  if (!limit_socket_to(fd.get(), deadline)) return fail(timed_out("connect"));
  // On Unix sockets a blocking connect waits only while the listener's queue is full, within SO_SNDTIMEO.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    // Either there is no socket file, or one remains that no process listens on.
    if (errno == ENOENT || errno == ECONNREFUSED) return HandoverDelivery::nobody_listening;
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINPROGRESS) return fail(timed_out("connect"));
    return fail(errno_text("connect"));
  }

  // A listener that closes before it answers (it stops serving as its instance exits, and connections
  // still in its queue are closed unread) is nobody listening: that instance is on its way out.
  const std::string frame = encode_handover_frame(message);
  std::size_t sent = 0;
  while (sent < frame.size()) {
    if (!limit_socket_to(fd.get(), deadline)) return fail(timed_out("send"));
    const ssize_t n = ::send(fd.get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(timed_out("send"));
      if (errno == EPIPE || errno == ECONNRESET) return HandoverDelivery::nobody_listening;
      return fail(errno_text("send"));
    }
    // A send may take only part: after 4 of 10 bytes the next round sends 6 from offset 4.
    sent += static_cast<std::size_t>(n);
  }

  // Repeats only after an interrupted recv, each time with the limit cut to the time left.
  while (true) {
    if (!limit_socket_to(fd.get(), deadline)) return fail(timed_out("receive answer"));
    char answer = 0;
    const ssize_t n = ::recv(fd.get(), &answer, 1, 0);
    if (n == 1) {
      if (answer != kHandoverAck) return fail("receive answer: unexpected answer");
      return HandoverDelivery::delivered;
    }
    if (n == 0) return HandoverDelivery::nobody_listening;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(timed_out("receive answer"));
    if (errno == ECONNRESET) return HandoverDelivery::nobody_listening;
    return fail(errno_text("receive answer"));
  }
}

}  // namespace quillory::platform
