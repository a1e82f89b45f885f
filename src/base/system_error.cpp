#include "base/system_error.h"

#include <string.h>

#include <fmt/format.h>

namespace quillory {

std::string system_error_text(int errno_value) {
  char buffer[256];
  // GNU strerror_r: thread-safe, returns a pointer that may or may not be `buffer`.
  const char* text = ::strerror_r(errno_value, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, errno_value);
}

std::string system_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return system_error_text(ec.value());
  }
  return ec.message();
}

}  // namespace quillory
