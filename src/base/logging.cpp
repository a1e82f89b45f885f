/*
 * Keeps one process-wide registry of spdlog loggers by target and writes records in a single fixed
 * line format. A logger takes the current outputs when it is first asked for, and install_sinks
 * swaps the outputs of those that already exist, so the two may happen in either order. The
 * registry's mutex guards the map and the output list, not the writing of records.
 */
#include "base/logging.h"

#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/formatter.h>

namespace quillory::logs {
namespace {

std::string_view level_text(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARN";
    case spdlog::level::err:
    case spdlog::level::critical:
      // Critical shares ERROR, so the log shows five level names in all.
      return "ERROR";
    default:
      return "INFO";
  }
}

class RecordFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    const std::string line =
        format_record_line(msg.time, std::string_view(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                           std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(line.data(), line.data() + line.size());
    dest.push_back('\n');
  }
  // The formatter holds no state, so a new one is as good as a copy.
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<RecordFormatter>(); }
};

// All loggers live here for the life of the process and share one list of outputs.
struct Registry {
  std::mutex mutex;
  std::vector<spdlog::sink_ptr> sinks;
  // std::less<> lets find take a string_view without building a string. Entries are not removed,
  // so references handed out by get stay valid.
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;

  spdlog::logger& get(std::string_view target) {
    // Held over both look-up and insertion, so that two threads asking for a new target get the
    // same logger.
    std::lock_guard lock(mutex);
    auto found = loggers.find(target);
    if (found == loggers.end()) {
      auto logger = std::make_shared<spdlog::logger>(std::string(target), sinks.begin(), sinks.end());
      // Lets records of every level through to the outputs, which may still have limits of their
      // own.
      logger->set_level(spdlog::level::trace);
      // Flushing after each record keeps the last lines if the process ends abruptly.
      logger->flush_on(spdlog::level::trace);
      found = loggers.emplace(std::string(target), std::move(logger)).first;
    }
    return *found->second;
  }
};

Registry& registry() {
  static auto* instance = new Registry;  // never destroyed: threads may log during process exit
  return *instance;
}

}  // namespace

spdlog::logger& shell() {
  // The static reference means that the lock and the map search are needed only on the first call.
  static spdlog::logger& logger = registry().get("quillory_desktop_lib");
  return logger;
}
spdlog::logger& startup() {
  static spdlog::logger& logger = registry().get("quillory_desktop_lib::startup");
  return logger;
}
spdlog::logger& bundle_manager() {
  static spdlog::logger& logger = registry().get("quillory_desktop_lib::bundle_manager");
  return logger;
}
spdlog::logger& api_bridge() {
  static spdlog::logger& logger = registry().get("quillory_desktop_lib::api_bridge");
  return logger;
}
// Unlike the fixed loggers above, this takes the lock and searches the map at each call.
spdlog::logger& for_target(std::string_view target) { return registry().get(target); }

std::string format_record_line(std::chrono::system_clock::time_point time, std::string_view target,
                               spdlog::level::level_enum level, std::string_view message) {
  // The calendar of <chrono> rather than the C library's, which differs between systems.
  using namespace std::chrono;
  // floor goes to the earlier day even for times before 1970, so the time of day below is never
  // negative. Fractions of a second are cut, not rounded: 13:05:09.987 prints as 13:05:09.
  const auto day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(floor<seconds>(time - day));
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                     clock.minutes().count(), clock.seconds().count(), target, level_text(level), message);
}

std::unique_ptr<spdlog::formatter> make_record_formatter() { return std::make_unique<RecordFormatter>(); }

void install_sinks(std::vector<spdlog::sink_ptr> sinks) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.sinks = std::move(sinks);
  // Each logger has its own copy of the list, so existing ones must be updated one by one; later
  // ones start from reg.sinks.
  for (auto& [name, logger] : reg.loggers) logger->sinks() = reg.sinks;
}

}  // namespace quillory::logs
