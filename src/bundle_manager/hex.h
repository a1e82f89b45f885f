#pragma once
// Hexadecimal text for digests, keys and signatures.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quillory::bundle_manager {

// Lower-case digits, two per byte.
std::string encode_hex(std::span<const std::uint8_t> bytes);

// Upper- and lower-case digits are accepted. Errors: "Odd number of digits"; "Invalid character 'g' at
// position 4" (zero-based, counted in characters of `text`).
Result<std::vector<std::uint8_t>> decode_hex(std::string_view text);

}  // namespace quillory::bundle_manager
