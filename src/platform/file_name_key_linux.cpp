/*
 * Builds the comparison key with ascii_lower alone, so "README" and "readme" share one.
 */
#include "platform/file_name_key.h"

#include "base/utf8.h"

namespace quillory::platform {

std::string file_name_key(std::string_view name) { return ascii_lower(name); }

}  // namespace quillory::platform
