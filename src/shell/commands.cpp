/*
 * Finds a handler by name and passes its result back unchanged; an unknown name runs nothing.
 */
#include "shell/commands.h"

#include <fmt/format.h>

namespace quillory::shell {

Result<Json> dispatch_command(const CommandTable& table, std::string_view name, const CommandContext& context) {
  const auto found = table.find(name);
  if (found == table.end()) return fail(fmt::format("unknown command: {}", name));
  return found->second(context);
}

}  // namespace quillory::shell
