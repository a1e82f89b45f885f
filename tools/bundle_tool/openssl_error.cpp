/*
 * Turns the earliest error in this thread's OpenSSL queue into text and drops the rest of the
 * queue.
 */
#include "bundle_tool/openssl_error.h"

#include <openssl/err.h>

namespace quillory::bundle_tool {

std::string openssl_reason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace quillory::bundle_tool
