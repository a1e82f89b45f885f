#pragma once
// Waiting on a thread of its own for a child to end, without reaping it, and calling that wait off from
// another thread: a process file descriptor and an event descriptor on Linux, the process handle and an
// event on Windows. The waiting thread takes no lock and polls nothing, so an ending is seen at once.

#include <memory>

#include "base/result.h"
#include "platform/file_descriptor.h"
#include "platform/process.h"

namespace quillory::platform {

class ExitWatch {
 public:
  // Watches a child that has not been reaped yet (whose try_wait() found it running); on Linux a reaped
  // child's id may already name another process. The error is the system's text.
  static Result<std::shared_ptr<ExitWatch>> open(const ChildProcess& child);

  enum class Wake { ended, called_off };

  // Blocks until the child has ended or the watch has been called off; `ended` when both hold. The child
  // stays unreaped: its exit status is still the child's try_wait() to take.
  Wake wait();

  // Makes a wait under way, and every later one, return. Any thread, any number of times.
  void call_off() noexcept;

  ExitWatch(FileDescriptor process, FileDescriptor event) noexcept
      : process_(std::move(process)), event_(std::move(event)) {}

 private:
  FileDescriptor process_;  // ready (signalled) once the child has ended
  FileDescriptor event_;    // ready once the watch is called off
};

}  // namespace quillory::platform
