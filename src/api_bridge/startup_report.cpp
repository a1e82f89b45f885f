/*
 * Builds the parts of a failure message: one phrase for how the process ended and a short excerpt
 * of its log. server_log_tail() reads the file and leaves the trimming and wording to
 * log_tail_text(), which also covers a log without output.
 */
#include "api_bridge/startup_report.h"

#include <cstdint>
#include <deque>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "common/utf8.h"

namespace quillory::api_bridge {

std::string exit_status_text(const platform::ExitStatus& status) {
  if (status.kind == platform::ExitStatus::Kind::exited) {
    // Windows crash codes (0xc0000005 for an access violation) have the top bit set; people look them up
    // in hexadecimal, never as the negative number they are as signed values.
    if (status.value < 0) return fmt::format("exit code: {:#x}", static_cast<std::uint32_t>(status.value));
    return fmt::format("exit code: {}", status.value);
  }
  const std::string name = platform::signal_name(status.value);
  if (name.empty()) return fmt::format("signal: {}", status.value);
  return fmt::format("signal: {} ({})", status.value, name);
}

std::string log_tail_text(std::string_view content, const std::filesystem::path& log_path) {
  std::deque<std::string_view> lines;
  while (!content.empty()) {
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    // A carriage return goes only as part of a line ending; an unterminated last line keeps its
    // own.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Drops the oldest line as soon as there is one too many: of 15 lines, 4 to 15 remain.
    if (lines.size() > kLogTailLines) lines.pop_front();
    if (end == std::string_view::npos) break;
    // A final newline leaves nothing behind it, so "a\nb\n" gives two lines and no empty third.
    content.remove_prefix(end + 1);
  }
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += lines[i];
  }
  if (trim_unicode_space(joined).empty()) return fmt::format("(no server output; see {})", display_path(log_path));
  return fmt::format("{}\n\n(full log: {})", joined, display_path(log_path));
}

std::string server_log_tail(const std::filesystem::path& log_path) {
  std::ifstream in(log_path, std::ios::binary);
  std::string content;
  if (in) content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // One invalid sequence anywhere discards the whole text, not just its line.
  if (!is_valid_utf8(content)) content.clear();
  return log_tail_text(content, log_path);
}

}  // namespace quillory::api_bridge
