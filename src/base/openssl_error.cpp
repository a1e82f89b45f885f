/*
 * Turns the first queued OpenSSL error into text and empties the queue, so leftovers cannot colour
 * later reports.
 */
#include "base/openssl_error.h"

#include <openssl/err.h>

namespace quillory {

std::string openssl_reason(std::string_view when_none) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(when_none);
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace quillory
