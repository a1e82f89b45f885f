#pragma once
// Collects the records every logger writes while it lives, for tests that check what was logged.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/common.h>

namespace quillory::testing {

struct LogRecord {
  std::string target;
  spdlog::level::level_enum level;
  std::string message;

  bool operator==(const LogRecord&) const = default;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();  // leaves the loggers without outputs
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const;
  // Records whose message contains the text.
  std::vector<LogRecord> matching(const std::string& text) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quillory::testing
