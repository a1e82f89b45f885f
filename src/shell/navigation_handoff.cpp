/*
 * Turns a verdict against loading into its outcome: a log record alone, or a call to the supplied
 * opener followed by a record of how that went.
 */
#include "shell/navigation_handoff.h"

#include "base/logging.h"

namespace quillory::shell {

void send_away(std::string_view window, std::string_view target, NavigationVerdict verdict,
               const UriOpener& open_externally) {
  const std::string logged = loggable_address(target);
  if (verdict == NavigationVerdict::stay) {
    logs::shell().info("window {} stayed on its page instead of going back or forward to {}", window, logged);
    return;
  }
  if (verdict == NavigationVerdict::refuse) {
    logs::shell().warn("window {} refused to open {}: only web and mail addresses are handed to other programs", window,
                       logged);
    return;
  }
  // Calling an empty std::function would throw, so a missing opener ends here with a warning.
  if (!open_externally) {
    logs::shell().warn("window {} could not hand {} to the desktop: no program opens addresses", window, logged);
    return;
  }
  // The opener gets the whole address, query and fragment included; the shortened form is for the
  // log alone.
  if (auto opened = open_externally(std::string(target)); !opened) {
    logs::shell().warn("window {} could not hand {} to the desktop: {}", window, logged, opened.error());
    return;
  }
  logs::shell().info("window {} handed {} to the desktop", window, logged);
}

}  // namespace quillory::shell
