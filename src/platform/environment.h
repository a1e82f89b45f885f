#pragma once
// Read access to environment variables, injectable so that path rules can be tested without touching the
// process environment.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillory {

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Looks names up in this process's environment at the time of the call.
EnvLookup process_environment();

// Whether two variable names name the same variable: Windows ignores case in them (`Path` is `PATH`),
// Linux does not.
bool same_environment_name(std::string_view a, std::string_view b);

}  // namespace quillory
