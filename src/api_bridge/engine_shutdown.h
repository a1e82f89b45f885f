#pragma once
// The one engine process the launcher owns, and stopping it.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_bridge/supervisor_settings.h"
#include "base/result.h"
#include "platform/exit_watch.h"
#include "platform/process.h"

namespace quillory::api_bridge {

// The start's failure once the launcher is exiting: no engine is started any more.
inline constexpr std::string_view kClosingText = "Quillory is closing";

// Holds at most one engine. The lock is taken only to move the process in or out or for one non-blocking
// exit query, never across a wait, so any thread can always take the engine out.
//
// Once the launcher exits, the slot is closed: no engine may be left behind. An engine that another
// thread is spawning or stopping at that moment is not in the slot, so closing waits for those to finish
// (a spawn takes moments, a stop at most its grace period and a kill).
class EngineSlot {
 public:
  // Puts the process in, with the token it was started with (empty: none). An engine already held is
  // dropped outside the lock: its standard input closes, but nobody waits for it.
  void store(platform::ChildProcess process, std::string token = {});

  // Runs the spawn and stores its engine as store() does; fails with kClosingText, spawning nothing, once
  // the slot is closed.
  Status launch(const std::function<Result<platform::ChildProcess>()>& spawn, std::string token = {});

  // Empties the slot.
  std::optional<platform::ChildProcess> take();

  // Takes the engine out and hands it to `stop`, which a close() waits for.
  void stop_held(const std::function<void(platform::ChildProcess process)>& stop);

  // Refuses every later launch, waits until no launch or stop is under way on another thread, and then
  // takes the engine out. Any number of times.
  std::optional<platform::ChildProcess> close();

  // How the held engine ended, if it has; nothing when it still runs, the query fails or the slot is empty.
  std::optional<platform::ExitStatus> exit_status();

  // Blocks until the engine held now ends while it is still held, which nobody asked for, then takes it
  // out and returns how it ended. Nothing when the slot is empty or closed, when the engine leaves the
  // slot first (stopped, replaced, or taken at exit: each calls the wait off), or when the system cannot
  // watch it (the error, for the log). Any thread; the lock is not held while waiting.
  Result<std::optional<platform::ExitStatus>> await_unasked_exit();

  bool empty();

  // The held engine's process id; nothing when the slot is empty.
  std::optional<pid_t> pid();

  // The token the held engine was started with, which its window must present; empty when the slot is
  // empty or the engine has none. A secret: never logged nor shown.
  std::string token();

 private:
  // The held engine leaves the slot: every wait for it ends. Called with the lock held.
  std::optional<platform::ChildProcess> release_locked();

  std::mutex mutex_;
  std::condition_variable idle_;
  std::optional<platform::ChildProcess> process_;
  std::string token_;             // of process_, and gone with it
  std::uint64_t generation_ = 0;  // counts the engines put in, so that a waiter knows its own
  std::vector<std::shared_ptr<platform::ExitWatch>> watches_;  // waits for the held engine
  bool closed_ = false;
  int busy_ = 0;  // launches and stops under way
};

// The launcher's slot, `running_server`: created on first use and never destroyed.
EngineSlot& running_server();

struct StopOutcome {
  std::optional<platform::ExitStatus> status;  // empty when even the final wait failed
  bool forced = false;                         // killed after the grace period
};

// Closes the engine's standard input, looks every `stop_poll` whether it has gone, and once `stop_grace`
// has passed kills the engine process (only it, not what it started) and waits for it.
StopOutcome stop_engine(platform::ChildProcess process, const SupervisorSettings& settings = {});

// Takes the engine out of `running_server` and stops it. Never fails; safe from any thread, any number of
// times; returns at once when no engine runs.
void stop_server();
void stop_server(EngineSlot& slot, const SupervisorSettings& settings);

// The same when the launcher exits: closes the slot first, so that an engine which a start-up run is just
// starting is stopped as well, and none is started afterwards. No engine outlives the launcher. True when
// there was an engine to stop.
bool stop_server_at_exit();
bool stop_server_at_exit(EngineSlot& slot, const SupervisorSettings& settings);

}  // namespace quillory::api_bridge
