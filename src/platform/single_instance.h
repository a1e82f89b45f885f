#pragma once
// The mechanics behind "one running instance per user": a lock file that marks the running instance, and
// a Unix socket on which it takes hand-overs from later starts.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/result.h"
#include "platform/file_descriptor.h"
#include "platform/handover_frame.h"

namespace quillory::platform {

// An exclusive flock on a file, held until the object goes. The kernel drops it when the process dies,
// so a crashed instance never blocks the next start.
class InstanceLock {
 public:
  // The lock, or nullopt when another process holds it.
  static Result<std::optional<InstanceLock>> try_acquire(const std::filesystem::path& file);

 private:
  explicit InstanceLock(FileDescriptor file) : file_(std::move(file)) {}
  FileDescriptor file_;  // closing the last descriptor of the file releases the lock
};

// Serves hand-overs on the calling thread's default GLib main context: each connection of a peer with our
// own user id sends one frame, gets one byte 1 back for a well-formed frame, and is closed. Peers of other
// users are closed unanswered, as are connections that stay silent for too long.
class HandoverListener {
 public:
  using OnMessage = std::function<void(const HandoverMessage& message)>;

  // Binds the socket, first removing a file left at that path (only the lock holder calls this, so such a
  // file belongs to an instance that is gone).
  static Result<std::unique_ptr<HandoverListener>> start(const std::filesystem::path& socket_path, OnMessage on_message);

  // Stops serving and removes the socket file.
  ~HandoverListener();

  HandoverListener(const HandoverListener&) = delete;
  HandoverListener& operator=(const HandoverListener&) = delete;

  struct State;

 private:
  explicit HandoverListener(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

enum class HandoverDelivery {
  delivered,          // the running instance answered
  nobody_listening,   // no socket, or nobody accepts on it
};

// Sends one frame and waits for the answer; the whole exchange gets at most `limit`. The error is a short
// phrase plus the system's text.
Result<HandoverDelivery> send_handover(const std::filesystem::path& socket_path, const HandoverMessage& message,
                                       std::chrono::milliseconds limit);

}  // namespace quillory::platform
