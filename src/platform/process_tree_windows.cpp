/*
 * Fills the parent table from one Toolhelp snapshot, and returns it empty when the snapshot cannot
 * be taken.
 */
#include "platform/process_tree.h"

#include "platform/win32.h"

#include <tlhelp32.h>

namespace quillory::platform {

ParentTable parent_table() {
  ParentTable parents;
  win32::Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return parents;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    parents[static_cast<pid_t>(entry.th32ProcessID)] = static_cast<pid_t>(entry.th32ParentProcessID);
  }
  return parents;
}

}  // namespace quillory::platform
