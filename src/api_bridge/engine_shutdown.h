#pragma once
// The one engine process the launcher owns, and stopping it.

#include <mutex>
#include <optional>

#include "api_bridge/supervisor_settings.h"
#include "platform/process.h"

namespace quillory::api_bridge {

// Holds at most one engine. The lock is taken only to move the process in or out or for one non-blocking
// exit query, never across a wait, so any thread can always take the engine out.
class EngineSlot {
 public:
  // Puts the process in. An engine already held is dropped outside the lock: its standard input closes,
  // but nobody waits for it.
  void store(platform::ChildProcess process);

  // Empties the slot.
  std::optional<platform::ChildProcess> take();

  // How the held engine ended, if it has; nothing when it still runs, the query fails or the slot is empty.
  std::optional<platform::ExitStatus> exit_status();

  bool empty();

 private:
  std::mutex mutex_;
  std::optional<platform::ChildProcess> process_;
};

// The launcher's slot, `running_server`: created on first use and never destroyed.
EngineSlot& running_server();

struct StopOutcome {
  std::optional<platform::ExitStatus> status;  // empty when even the final wait failed
  bool forced = false;                          // killed after the grace period
};

// Closes the engine's standard input, looks every `stop_poll` whether it has gone, and once `stop_grace`
// has passed kills the engine process (only it, not what it started) and waits for it.
StopOutcome stop_engine(platform::ChildProcess process, const SupervisorSettings& settings = {});

// Takes the engine out of `running_server` and stops it. Never fails; safe from any thread, any number of
// times; returns at once when no engine runs. True when there was an engine to stop.
bool stop_server();
bool stop_server(EngineSlot& slot, const SupervisorSettings& settings);

}  // namespace quillory::api_bridge
