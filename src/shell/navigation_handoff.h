#pragma once
// What happens to an address a window does not load: the user's own program gets it, or the refusal is
// logged. Shared by the shells of every platform; the program that opens addresses is handed in.

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/navigation_policy.h"

namespace quillory::shell {

// Hands an address to the program the user chose for its kind (their browser, their mail program).
using UriOpener = std::function<Status(const std::string& uri)>;

// Carries out a verdict other than `load`: hands the address over through `open_externally`, or logs
// the refusal or that the window stayed where it was. `window` names the window in the log.
void send_away(std::string_view window, std::string_view target, NavigationVerdict verdict,
               const UriOpener& open_externally);

}  // namespace quillory::shell
