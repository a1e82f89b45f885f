#pragma once
// JSON parsing for documents from outside the program (active.json, the update manifest, health answers),
// which must reject duplicate keys rather than silently keep one of them.

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quillory {

// Parses one JSON document; a key that occurs twice in the same object is an error. The error is the
// parser's description without the library's exception tag.
Result<nlohmann::json> parse_json_strict(std::string_view text);

}  // namespace quillory
