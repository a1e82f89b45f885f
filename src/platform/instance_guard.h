#pragma once
// The mechanics behind "one running instance per user": a lock that marks the running instance, and a
// listener on which it takes hand-overs from later starts. Linux: an flock on a lock file, and a Unix
// socket. Windows: a named mutex, and a hidden top-level window, found by class and title, that takes
// hand-overs as WM_COPYDATA messages.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/result.h"
#include "platform/file_descriptor.h"
#include "platform/handover_frame.h"
#include "platform/instance_names.h"

namespace quillory::platform {

// Where the lock and the listener are found: the lock file and the socket path on Linux; the names built
// from the identifier on Windows (mutex, window class and title).
#ifdef _WIN32
using InstanceLockName = InstanceNames;
using HandoverAddress = InstanceNames;
#else
using InstanceLockName = std::filesystem::path;
using HandoverAddress = std::filesystem::path;
#endif

struct LockAttempt;

// Held until the object goes. The system drops it when the process dies, so a crashed instance never
// blocks the next start. On Windows the mutex lives in the user's logon session.
class InstanceLock {
 public:
  // The lock, or why another process has it.
  static Result<LockAttempt> try_acquire(const InstanceLockName& name);

 private:
  // Linux: the locked file's descriptor; closing the last descriptor of the file releases the lock.
  // Windows: the mutex; closing its last handle ends it, so the next start can create it again.
  explicit InstanceLock(FileDescriptor file) : file_(std::move(file)) {}
  FileDescriptor file_;
};

struct LockAttempt {
  std::optional<InstanceLock> lock;  // ours; nothing when another process holds it
  // Windows: the holder's mutex may not even be opened by us, as when it runs elevated. It is there, so
  // another instance runs, but it may be out of our reach.
  bool holder_out_of_reach = false;
};

// Serves hand-overs on the thread that starts it. Linux: on that thread's default GLib main context; each
// connection of a peer with our own user id sends one frame, gets one byte 1 back for a well-formed frame,
// and is closed; peers of other users are closed unanswered, as are connections that stay silent for too
// long. Windows: through that thread's message loop; each WM_COPYDATA gives dwData as the tag and the
// bytes as the payload, and is answered 1. WM_COPYDATA is let through Windows' message filtering, so that
// a start without elevation reaches an elevated instance.
class HandoverListener {
 public:
  using OnMessage = std::function<void(const HandoverMessage& message)>;

  // Linux: binds the socket, first removing a file left at that path (only the lock holder calls this, so
  // such a file belongs to an instance that is gone). Windows: creates the window.
  static Result<std::unique_ptr<HandoverListener>> start(const HandoverAddress& address, OnMessage on_message);

  // Stops serving (and removes the socket file); on Windows call it on the thread that started it.
  ~HandoverListener();

  HandoverListener(const HandoverListener&) = delete;
  HandoverListener& operator=(const HandoverListener&) = delete;

  struct State;

 private:
  explicit HandoverListener(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

enum class HandoverDelivery {
  delivered,         // the running instance answered
  nobody_listening,  // no socket or window, nobody accepts on the socket, or it went before answering
};

// Sends one message and waits for the answer; the whole exchange gets at most `limit`. On Windows the
// window's owner is first allowed to come to the front, since we are the process the user just started.
// The error is a short phrase plus the system's text.
Result<HandoverDelivery> send_handover(const HandoverAddress& address, const HandoverMessage& message,
                                       std::chrono::milliseconds limit);

}  // namespace quillory::platform
