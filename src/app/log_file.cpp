#include "app/log_file.h"

#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "base/logging.h"
#include "base/system_error.h"
#include "platform/private_directories.h"

namespace quillory::logs {

Result<std::shared_ptr<SizeLimitedFileSink>> SizeLimitedFileSink::open(std::filesystem::path path,
                                                                       std::size_t size_limit) {
  auto file = platform::open_for_append(path, platform::kOwnerOnlyFile);
  if (!file) return fail("open log file " + path.string() + ": " + file.error());
  auto size = platform::file_size(*file);
  if (!size) return fail("open log file " + path.string() + ": " + size.error());
  std::shared_ptr<SizeLimitedFileSink> sink(
      new SizeLimitedFileSink(std::move(path), size_limit, std::move(*file), static_cast<std::size_t>(*size)));
  // A run never starts on a full file.
  if (sink->size_ >= size_limit) {
    if (auto replaced = sink->rotate(); !replaced) {
      return fail("replace full log file " + sink->path_.string() + ": " + replaced.error());
    }
  }
  return sink;
}

SizeLimitedFileSink::SizeLimitedFileSink(std::filesystem::path path, std::size_t size_limit,
                                         platform::FileDescriptor file, std::size_t size)
    : path_(std::move(path)), size_limit_(size_limit), file_(std::move(file)), size_(size) {}

Status SizeLimitedFileSink::rotate() {
  file_.reset();
  std::error_code deletion;
  std::filesystem::remove(path_, deletion);
  // Keep an open file either way, so one failed deletion does not silence every later record.
  reopen();
  if (deletion) return fail(system_error_text(deletion));
  return {};
}

void SizeLimitedFileSink::reopen() {
  file_.reset();
  size_ = 0;
  if (auto reopened = platform::open_for_append(path_, platform::kOwnerOnlyFile)) {
    file_ = std::move(*reopened);
    size_ = static_cast<std::size_t>(platform::file_size(file_).value_or(0));
  }
}

void SizeLimitedFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t line;
  formatter_->format(msg, line);
  const std::string_view text(line.data(), line.size());
  // Another process on the same file (a second instance during its short life) may have rotated it: the
  // records must go to the file the path names, not into the deleted one.
  if (!file_ || !platform::path_names_open_file(path_, file_.get())) reopen();
  if (size_ > 0 && size_ + text.size() > size_limit_) {
    if (!rotate()) return;  // the old file could not be deleted: this record is lost for the file
  }
  if (!file_) return;
  if (platform::write_fully(file_.get(), text)) size_ += text.size();
}

Status setup_logging(const LogSettings& settings) {
  if (auto created = platform::create_private_directories(settings.directory); !created) {
    return fail(fmt::format("create log dir {}: {}", settings.directory.string(), created.error()));
  }

  auto file = SizeLimitedFileSink::open(settings.directory / (settings.product_name + ".log"), settings.size_limit);
  if (!file) return fail(file.error());

  std::vector<spdlog::sink_ptr> sinks;
  if (settings.to_stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  sinks.push_back(*file);
  for (auto& sink : sinks) sink->set_formatter(make_record_formatter());
  install_sinks(std::move(sinks));
  return {};
}

}  // namespace quillory::logs
