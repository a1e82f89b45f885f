#pragma once
// The mechanics behind "one running instance per user". Linux: a lock file that marks the running instance,
// and a Unix socket on which it takes hand-overs from later starts. Windows: a named mutex that marks it,
// and a hidden window, found by class and title, that takes hand-overs as WM_COPYDATA messages.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "common/result.h"
#include "platform/handover_frame.h"
#include "platform/instance_names.h"

namespace quillory::platform {

#ifdef _WIN32

// The named mutex, owned from creation and held until the object goes. It lives in the user's logon
// session; the system drops it when the process dies, so a crashed instance never blocks the next start.
class InstanceLock {
 public:
  // The lock, or nullopt when the mutex already exists.
  static Result<std::optional<InstanceLock>> try_acquire(const InstanceNames& names);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  ~InstanceLock();

 private:
  explicit InstanceLock(void* mutex) : mutex_(mutex) {}
  void* mutex_ = nullptr;
};

// The hidden top-level window that takes hand-overs. Its messages are handled by whoever runs the message
// loop of the thread that started it; each WM_COPYDATA calls `on_message` with dwData as the tag and the
// bytes as the payload, and is answered 1.
class HandoverListener {
 public:
  using OnMessage = std::function<void(const HandoverMessage& message)>;

  static Result<std::unique_ptr<HandoverListener>> start(const InstanceNames& names, OnMessage on_message);

  // Destroys the window; call on the thread that started it.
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
  nobody_listening,   // no window with the class and title
};

// Lets the window's owner come to the front, then sends WM_COPYDATA and waits at most `limit` for it to
// be handled. The error is the system's text for why the send failed or timed out.
Result<HandoverDelivery> send_handover(const InstanceNames& names, const HandoverMessage& message,
                                       std::chrono::milliseconds limit);

#else

// An exclusive flock on a file, held until the object goes. The kernel drops it when the process dies,
// so a crashed instance never blocks the next start.
class InstanceLock {
 public:
  // The lock, or nullopt when another process holds it.
  static Result<std::optional<InstanceLock>> try_acquire(const std::filesystem::path& file);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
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

#endif

}  // namespace quillory::platform
