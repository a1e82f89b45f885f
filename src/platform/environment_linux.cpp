/*
 * Reads variables with getenv and copies the value, since a later change to the environment may
 * invalidate the pointer. A variable set to nothing gives an empty string, not nullopt.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace quillory {

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

bool same_environment_name(std::string_view a, std::string_view b) { return a == b; }

}  // namespace quillory
