#pragma once

#include <string>

namespace quillory::bundle_tool {

// The reason OpenSSL gives for its latest failure on this thread, and clears its error queue.
std::string openssl_reason();

}  // namespace quillory::bundle_tool
