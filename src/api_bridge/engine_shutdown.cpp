/*
 * Passes one engine process between threads through a mutex-guarded slot. An engine enters by
 * store() or launch(), and whichever path takes it out goes through release_locked(), so its
 * watches and token go with it. Spawning and stopping run with the lock released; busy_ counts
 * them, and idle_ wakes a close() that waits for the count to reach zero. The process taken out is
 * then owned by the caller, and the stop functions hand it to stop_engine().
 */
#include "api_bridge/engine_shutdown.h"

#include <string>
#include <thread>

namespace quillory::api_bridge {

std::optional<platform::ChildProcess> EngineSlot::release_locked() {
  // Wakes the threads blocked in await_unasked_exit(), which then report nothing for this engine.
  for (const auto& watch : watches_) watch->call_off();
  watches_.clear();
  token_.clear();
  return std::exchange(process_, std::nullopt);
}

void EngineSlot::store(platform::ChildProcess process, std::string token) {
  // Declared ahead of the locked block, so an earlier engine is destroyed only after the mutex is
  // released.
  std::optional<platform::ChildProcess> earlier;
  {
    std::lock_guard lock(mutex_);
    earlier = release_locked();
    process_ = std::move(process);
    token_ = std::move(token);
    ++generation_;
  }
}

Status EngineSlot::launch(const std::function<Result<platform::ChildProcess>()>& spawn, std::string token) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return fail(std::string(kClosingText));
    // Counted under the same lock as the closed_ test, so a close() either comes first and refuses
    // this launch or sees it and waits.
    ++busy_;
  }
  auto spawned = spawn();
  std::optional<platform::ChildProcess> earlier;
  {
    std::lock_guard lock(mutex_);
    // Stored even into a closed slot: the close() that waits for this launch takes it out and stops it.
    if (spawned) {
      earlier = release_locked();
      process_ = std::move(*spawned);
      token_ = std::move(token);
      ++generation_;
    }
    // Lowered in the same locked section that stores the engine: a close() that sees zero also
    // finds the engine in the slot.
    --busy_;
  }
  idle_.notify_all();
  if (!spawned) return fail(spawned.error());
  return {};
}

std::optional<platform::ChildProcess> EngineSlot::take() {
  std::lock_guard lock(mutex_);
  return release_locked();
}

void EngineSlot::stop_held(const std::function<void(platform::ChildProcess process)>& stop) {
  std::optional<platform::ChildProcess> process;
  {
    std::lock_guard lock(mutex_);
    process = release_locked();
    if (!process) return;
    // Raised before the lock that emptied the slot is released. Otherwise a close() could find no
    // engine and no work under way, and return while the engine still runs.
    ++busy_;
  }
  stop(std::move(*process));
  {
    std::lock_guard lock(mutex_);
    --busy_;
  }
  idle_.notify_all();
}

std::optional<platform::ChildProcess> EngineSlot::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  // The wait releases the mutex, which launch() and stop_held() need in order to lower busy_.
  idle_.wait(lock, [this] { return busy_ == 0; });
  return release_locked();
}

std::optional<platform::ExitStatus> EngineSlot::exit_status() {
  std::lock_guard lock(mutex_);
  if (!process_) return std::nullopt;
  return process_->try_wait();
}

Result<std::optional<platform::ExitStatus>> EngineSlot::await_unasked_exit() {
  std::shared_ptr<platform::ExitWatch> watch;
  std::uint64_t watched = 0;
  std::optional<platform::ChildProcess> ended;
  {
    std::lock_guard lock(mutex_);
    if (!process_ || closed_) return std::nullopt;
    // Ended already: the watch below needs a child that has not been reaped.
    if (auto status = process_->try_wait()) {
      ended = release_locked();
      return status;
    }
    auto opened = platform::ExitWatch::open(*process_);
    if (!opened) return fail(opened.error());
    // A shared copy, because release_locked() may clear watches_ while this thread still waits on
    // the watch.
    watch = *opened;
    watches_.push_back(watch);
    watched = generation_;
  }
  if (watch->wait() == platform::ExitWatch::Wake::called_off) return std::nullopt;
  std::lock_guard lock(mutex_);
  // Taken out meanwhile, even if only just: then the launcher asked for the end.
  if (!process_ || generation_ != watched) return std::nullopt;
  auto status = process_->try_wait();
  if (!status) return std::nullopt;  // the system says it ended but will not say how; nothing to report
  ended = release_locked();
  return status;
}

bool EngineSlot::empty() {
  std::lock_guard lock(mutex_);
  return !process_.has_value();
}

std::optional<pid_t> EngineSlot::pid() {
  std::lock_guard lock(mutex_);
  if (!process_) return std::nullopt;
  return process_->pid();
}

std::string EngineSlot::token() {
  std::lock_guard lock(mutex_);
  return token_;
}

EngineSlot& running_server() {
  static auto* slot = new EngineSlot;  // never destroyed: the exit handlers may run during process exit
  return *slot;
}

StopOutcome stop_engine(platform::ChildProcess process, const SupervisorSettings& settings) {
  process.close_stdin();
  // A steady clock, so that a change of the system time neither shortens nor stretches the grace
  // period. With a grace of zero the loop is skipped and the kill follows at once.
  const auto deadline = std::chrono::steady_clock::now() + settings.stop_grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto status = process.try_wait()) return {status, false};
    std::this_thread::sleep_for(settings.stop_poll);
  }
  process.kill();
  return {process.wait(), true};
}

void stop_server(EngineSlot& slot, const SupervisorSettings& settings) {
  slot.stop_held([&settings](platform::ChildProcess process) { stop_engine(std::move(process), settings); });
}

void stop_server() { stop_server(running_server(), SupervisorSettings{}); }

bool stop_server_at_exit(EngineSlot& slot, const SupervisorSettings& settings) {
  auto process = slot.close();
  if (!process) return false;
  stop_engine(std::move(*process), settings);
  return true;
}

bool stop_server_at_exit() { return stop_server_at_exit(running_server(), SupervisorSettings{}); }

}  // namespace quillory::api_bridge
