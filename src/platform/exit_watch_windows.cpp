#include "platform/exit_watch.h"

#include "platform/win32.h"

namespace quillory::platform {

Result<std::shared_ptr<ExitWatch>> ExitWatch::open(const ChildProcess& child) {
  // A handle of our own, so that the watch stays valid whoever releases the child's.
  HANDLE process = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), child.process_handle(), ::GetCurrentProcess(), &process, SYNCHRONIZE,
                         FALSE, 0)) {
    return fail(win32::last_error_text());
  }
  FileDescriptor owned_process(process);
  FileDescriptor event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event) return fail(win32::last_error_text());
  return std::make_shared<ExitWatch>(std::move(owned_process), std::move(event));
}

ExitWatch::Wake ExitWatch::wait() {
  HANDLE watched[2] = {process_.get(), event_.get()};
  // The first of the signalled handles is reported, so an ended process wins over a call-off.
  const DWORD woken = ::WaitForMultipleObjects(2, watched, FALSE, INFINITE);
  return woken == WAIT_OBJECT_0 ? Wake::ended : Wake::called_off;
}

void ExitWatch::call_off() noexcept { ::SetEvent(event_.get()); }

}  // namespace quillory::platform
