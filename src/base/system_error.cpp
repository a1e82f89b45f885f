#include "base/system_error.h"

#include <fmt/format.h>

namespace quillory {

std::string system_error_text(int errno_value) {
  // The C library's text for the number, fetched in a thread-safe way on every system.
  return fmt::format("{} (os error {})", std::generic_category().message(errno_value), errno_value);
}

std::string system_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return system_error_text(ec.value());
  }
  return ec.message();
}

}  // namespace quillory
