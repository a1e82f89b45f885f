#pragma once
// Commands that pages call through the bridge. Every command runs on the user-interface thread.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quillory::shell {

class AppHandle;
class Window;

using Json = nlohmann::ordered_json;

struct CommandContext {
  const AppHandle& app;
  Window& window;              // the window of the calling page
  const nlohmann::json& args;  // an object, or null
};

using CommandHandler = std::function<Result<Json>(const CommandContext& context)>;
using CommandTable = std::map<std::string, CommandHandler, std::less<>>;

// Runs the named command; an unknown name gets a clear refusal.
Result<Json> dispatch_command(const CommandTable& table, std::string_view name, const CommandContext& context);

}  // namespace quillory::shell
