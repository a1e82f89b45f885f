#pragma once
// Where the application log goes: standard output and a file that keeps only the current run's records
// up to a size limit. When a record would push a non-empty file past the limit, the file is deleted and a
// new one begun.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>

#include "base/result.h"
#include "platform/file_descriptor.h"

namespace quillory::logs {

inline constexpr std::size_t kLogSizeLimit = 40'000;

struct LogSettings {
  std::filesystem::path directory;  // created with its parents
  std::string product_name;         // the file is "{product_name}.log"
  std::size_t size_limit = kLogSizeLimit;
  bool to_stdout = true;
};

// Opens the log file and gives every logger the two outputs. A failure is returned as text for the
// application build to report.
Status setup_logging(const LogSettings& settings);

class SizeLimitedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens (appending) or creates the file; a file already at the limit is replaced at once.
  static Result<std::shared_ptr<SizeLimitedFileSink>> open(std::filesystem::path path, std::size_t size_limit);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  SizeLimitedFileSink(std::filesystem::path path, std::size_t size_limit, platform::FileDescriptor file,
                      std::size_t size);
  // Deletes the file and starts an empty one. The error says why the old file could not be deleted.
  Status rotate();
  // Opens whatever file the path names now (creating it if there is none), taking its size.
  void reopen();

  std::filesystem::path path_;
  std::size_t size_limit_;
  platform::FileDescriptor file_;
  std::size_t size_ = 0;  // tracked in memory: size at opening plus what was written since
};

}  // namespace quillory::logs
