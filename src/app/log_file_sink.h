#pragma once
// A file output that keeps only the current file: when a record would push a non-empty file past the size
// limit, the file is deleted and a new one begun.

#include <cstddef>
#include <filesystem>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "common/result.h"

namespace quillory::logs {

class SizeLimitedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens (appending) or creates the file; a file already at the limit is replaced at once.
  static Result<std::shared_ptr<SizeLimitedFileSink>> open(std::filesystem::path path, std::size_t size_limit);

  ~SizeLimitedFileSink() override;
  SizeLimitedFileSink(const SizeLimitedFileSink&) = delete;
  SizeLimitedFileSink& operator=(const SizeLimitedFileSink&) = delete;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override {}

 private:
  SizeLimitedFileSink(std::filesystem::path path, std::size_t size_limit, int fd, std::size_t size);
  // Deletes the file and starts an empty one. False when the old file could not be deleted.
  bool rotate();
  // Opens whatever file the path names now (creating it if there is none), taking its size.
  void reopen();

  std::filesystem::path path_;
  std::size_t size_limit_;
  int fd_ = -1;
  std::size_t size_ = 0;  // tracked in memory: size at opening plus what was written since
};

}  // namespace quillory::logs
