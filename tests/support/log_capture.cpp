/*
 * Installs a sink that copies log records into a list shared between the sink and the LogCapture
 * object. The list sits behind a shared_ptr, so it stays valid while either side still holds it,
 * and its mutex guards both writes and reads.
 */
#include "support/log_capture.h"

#include <spdlog/sinks/base_sink.h>

#include "base/logging.h"

namespace quillory::testing {

struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<LogRecord> records;
};

namespace {

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit CaptureSink(std::shared_ptr<LogCapture::State> state) : state_(std::move(state)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(state_->mutex);
    // The message's views are copied into strings, because spdlog lends the payload only for the
    // length of this call.
    state_->records.push_back({std::string(msg.logger_name.data(), msg.logger_name.size()), msg.level,
                               std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::shared_ptr<LogCapture::State> state_;
};

}  // namespace

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  logs::install_sinks({std::make_shared<CaptureSink>(state_)});
}

LogCapture::~LogCapture() { logs::install_sinks({}); }

std::vector<LogRecord> LogCapture::records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

std::vector<LogRecord> LogCapture::matching(const std::string& text) const {
  std::vector<LogRecord> out;
  // records() returns a copy, so the search runs without holding the lock and logging can go on
  // meanwhile.
  for (auto& record : records()) {
    if (record.message.find(text) != std::string::npos) out.push_back(record);
  }
  return out;
}

}  // namespace quillory::testing
