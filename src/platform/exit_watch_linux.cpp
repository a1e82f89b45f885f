#include "platform/exit_watch.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/pidfd.h>
#include <unistd.h>

#include <cstdint>

#include "base/system_error.h"

namespace quillory::platform {

Result<std::shared_ptr<ExitWatch>> ExitWatch::open(const ChildProcess& child) {
  // Close-on-exec by the system's own rule for process descriptors.
  FileDescriptor process(::pidfd_open(child.pid(), 0));
  if (!process) return fail(system_error_text(errno));
  FileDescriptor event(::eventfd(0, EFD_CLOEXEC));
  if (!event) return fail(system_error_text(errno));
  return std::make_shared<ExitWatch>(std::move(process), std::move(event));
}

ExitWatch::Wake ExitWatch::wait() {
  pollfd watched[2] = {{process_.get(), POLLIN, 0}, {event_.get(), POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(watched, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // A poll that fails cannot tell us anything more later; nobody should wait forever on it.
    if (ready < 0) return Wake::called_off;
    if (watched[0].revents != 0) return Wake::ended;
    return Wake::called_off;
  }
}

void ExitWatch::call_off() noexcept {
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(event_.get(), &one, sizeof one);
}

}  // namespace quillory::platform
