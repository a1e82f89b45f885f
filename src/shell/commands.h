#pragma once
// Commands that pages call through the bridge. Every command runs on the user-interface thread.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "shell/page_access.h"

namespace quillory::shell {

class AppHandle;
class Window;

using Json = nlohmann::ordered_json;

struct CommandContext {
  const AppHandle& app;
  Window& window;              // the window of the calling page
  const nlohmann::json& args;  // an object, or null
  // What the shell judged the calling page to be: `local` only when both the document shown and the
  // address the window is heading to are the shell's own pages; never `none`, as such pages get no
  // commands at all.
  PageAccess access = PageAccess::remote;
};

using CommandHandler = std::function<Result<Json>(const CommandContext& context)>;
using CommandTable = std::map<std::string, CommandHandler, std::less<>>;

// Runs the named command; an unknown name gets a clear refusal.
Result<Json> dispatch_command(const CommandTable& table, std::string_view name, const CommandContext& context);

}  // namespace quillory::shell
