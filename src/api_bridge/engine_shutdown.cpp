#include "api_bridge/engine_shutdown.h"

#include <thread>

namespace quillory::api_bridge {

void EngineSlot::store(platform::ChildProcess process) {
  std::optional<platform::ChildProcess> earlier;
  {
    std::lock_guard lock(mutex_);
    earlier = std::exchange(process_, std::move(process));
  }
}

std::optional<platform::ChildProcess> EngineSlot::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(process_, std::nullopt);
}

std::optional<platform::ExitStatus> EngineSlot::exit_status() {
  std::lock_guard lock(mutex_);
  if (!process_) return std::nullopt;
  return process_->try_wait();
}

bool EngineSlot::empty() {
  std::lock_guard lock(mutex_);
  return !process_.has_value();
}

EngineSlot& running_server() {
  static auto* slot = new EngineSlot;  // never destroyed: the exit handlers may run during process exit
  return *slot;
}

StopOutcome stop_engine(platform::ChildProcess process, const SupervisorSettings& settings) {
  process.close_stdin();
  const auto deadline = std::chrono::steady_clock::now() + settings.stop_grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto status = process.try_wait()) return {status, false};
    std::this_thread::sleep_for(settings.stop_poll);
  }
  process.kill();
  return {process.wait(), true};
}

bool stop_server(EngineSlot& slot, const SupervisorSettings& settings) {
  auto process = slot.take();
  if (!process) return false;
  stop_engine(std::move(*process), settings);
  return true;
}

bool stop_server() { return stop_server(running_server(), SupervisorSettings{}); }

}  // namespace quillory::api_bridge
