/*
 * Runs nlohmann's parser with a callback that follows the keys as they are read, because the
 * library by itself accepts a repeated key. Both duplicates and syntax errors leave the parser as
 * exceptions and are turned into a failed Result here.
 */
#include "base/json_reader.h"

#include <set>
#include <string>
#include <vector>

namespace quillory {
namespace {

// Not derived from the library's exceptions, so the two catch clauses stay apart.
struct DuplicateKey {
  std::string key;
};

// nlohmann prefixes every message with "[json.exception.<kind>.<id>] "; users need only the rest.
std::string without_exception_tag(std::string message) {
  if (message.starts_with("[json.exception.")) {
    if (auto end = message.find("] "); end != std::string::npos) message.erase(0, end + 2);
  }
  return message;
}

}  // namespace

Result<nlohmann::json> parse_json_strict(std::string_view text) {
  // One set of keys for each object still open, innermost last: {"a":{"a":1}} passes, while
  // {"a":1,"a":2} fails at the second key.
  std::vector<std::set<std::string>> open_objects;
  auto watch_keys = [&open_objects](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    switch (event) {
      case Event::object_start:
        open_objects.emplace_back();
        break;
      case Event::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Event::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) {
          throw DuplicateKey{parsed.get<std::string>()};
        }
        break;
      default:
        break;
    }
    // Returning false would drop the value from the result.
    return true;
  };
  try {
    return nlohmann::json::parse(text.begin(), text.end(), watch_keys);
  } catch (const DuplicateKey& duplicate) {
    return fail("duplicate field `" + duplicate.key + "`");
  } catch (const nlohmann::json::exception& error) {
    return fail(without_exception_tag(error.what()));
  }
}

}  // namespace quillory
