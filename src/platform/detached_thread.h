#pragma once
// A thread that nobody waits for: the start-up run, which may outlive whoever asked for it.

#include <functional>

#include "base/result.h"

namespace quillory::platform {

// Runs `body` on a new thread that is never joined. The error is the system's text when no thread could
// be made; `body` has not run then.
Status start_detached_thread(std::function<void()> body);

}  // namespace quillory::platform
