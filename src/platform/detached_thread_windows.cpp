#include "platform/detached_thread.h"

#include <memory>

#include "platform/win32.h"

namespace quillory::platform {
namespace {

DWORD WINAPI run(void* raw) {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return 0;
}

}  // namespace

// A system thread, not std::thread: detaching a std::thread goes through this toolchain's winpthreads,
// whose detach races with the thread's own end; afterwards a new thread of the process may never start.
// Under Wine one detached thread in a few hundred left the next one stuck, which here would be a start-up
// run that never begins. A system thread needs no detach: closing its handle is enough.
Status start_detached_thread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  HANDLE thread = ::CreateThread(nullptr, 0, &run, owned.get(), 0, nullptr);
  if (thread == nullptr) return fail(win32::last_error_text());
  owned.release();
  ::CloseHandle(thread);
  return {};
}

}  // namespace quillory::platform
