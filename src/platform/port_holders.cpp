/*
 * Decides which holders of a port are left alone, and splits a list of them by that decision.
 */
#include "platform/port_holders.h"

namespace quillory::platform {

std::optional<std::string> reason_to_spare(bool elevated, ProcessOwner owner) {
  if (!elevated) return std::nullopt;
  switch (owner) {
    case ProcessOwner::this_user:
      return std::nullopt;
    case ProcessOwner::other_user:
      return "it runs as another user";
    case ProcessOwner::unknown:
      break;
  }
  return "its user cannot be read";
}

// The holders that may be stopped stay in `holders`; the others are returned.
std::vector<SparedHolder> spare_others(std::vector<pid_t>& holders) {
  std::vector<SparedHolder> spared;
  const bool elevated = running_elevated();
  std::erase_if(holders, [&](pid_t pid) {
    // Without elevation no owner is looked up; reason_to_spare returns before it reads the one
    // passed here.
    auto reason = reason_to_spare(elevated, elevated ? process_owner(pid) : ProcessOwner::this_user);
    if (reason) spared.push_back({pid, std::move(*reason)});
    // Moving the text out leaves the optional engaged, so this still tells erase_if to drop the
    // pid.
    return reason.has_value();
  });
  return spared;
}

}  // namespace quillory::platform
