#pragma once

#include <string>
#include <string_view>

namespace quillory {

// The reason OpenSSL gives for its latest failure on this thread, and clears its error queue. When OpenSSL
// recorded no reason, the caller's own words for what went wrong stand in.
std::string openssl_reason(std::string_view when_none = "unknown OpenSSL error");

}  // namespace quillory
