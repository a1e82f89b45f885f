#pragma once
// Secrets made at run time, from the system's cryptographic random source.

#include <cstddef>
#include <string>

#include "base/result.h"

namespace quillory {

// `bytes` random bytes as lower-case hexadecimal (two digits a byte). Fails only when the system's random
// source does.
Result<std::string> random_token(std::size_t bytes);

}  // namespace quillory
