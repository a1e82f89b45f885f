/*
 * Starts the body on a detached std::thread, turning the exception for a thread that cannot be
 * made into an error.
 */
#include "platform/detached_thread.h"

#include <system_error>
#include <thread>

namespace quillory::platform {

Status start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  return {};
}

}  // namespace quillory::platform
