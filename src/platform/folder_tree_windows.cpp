/*
 * Creates, lists and removes folder trees with Win32 calls on extended-length paths. The public
 * functions convert the path first, and for_each_entry builds each entry's path from its folder's,
 * so the form carries down the tree. It hands the entries to a visitor, with which list_tree
 * collects and remove_below deletes. Both ask is_folder before they descend, so neither steps
 * through a link.
 */
#include "platform/folder_tree.h"

#include <string>

#include "platform/extended_length.h"
#include "platform/win32.h"

namespace quillory::platform {
namespace {

namespace fs = std::filesystem;

// A junction or a folder link has the directory bit too; its reparse point bit is what keeps the
// walk out of it.
bool is_folder(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The first code means that the last name is missing, the second that a folder above it is.
bool missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Calls `visit` with each entry's path and attributes; false with the error left in GetLastError when the
// folder cannot be listed.
template <class Visit>
bool for_each_entry(const fs::path& folder, Visit visit) {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool listed = true;
  do {
    const std::wstring_view name(found.cFileName);
    // In a do-while, continue jumps to the condition, so FindNextFileW still moves on.
    if (name == L"." || name == L"..") continue;
    if (!visit(folder / found.cFileName, found.dwFileAttributes)) {
      listed = false;
      break;
    }
  } while (::FindNextFileW(search, &found));
  // Read before FindClose, which may change the last error.
  const DWORD error = ::GetLastError();
  ::FindClose(search);
  if (!listed) return false;  // the visitor stopped, with its own failure
  if (error == ERROR_NO_MORE_FILES) return true;
  ::SetLastError(error);
  return false;
}

// Empties the folder and leaves its own removal to the caller. Returns the first failure, at which
// the walk stops, or ERROR_SUCCESS.
DWORD remove_below(const fs::path& folder) {
  DWORD failure = ERROR_SUCCESS;
  const bool listed = for_each_entry(folder, [&](const fs::path& entry, DWORD attributes) {
    if (is_folder(attributes)) {
      failure = remove_below(entry);
      // RemoveDirectoryW takes only an empty folder, so the contents have to go first.
      if (failure == ERROR_SUCCESS && !::RemoveDirectoryW(entry.c_str())) failure = ::GetLastError();
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if (!::RemoveDirectoryW(entry.c_str())) failure = ::GetLastError();  // a link to a folder
    } else {
      // A read-only file is removed as on Linux, where only the folder's permissions count.
      if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) ::SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (!::DeleteFileW(entry.c_str())) failure = ::GetLastError();
    }
    return failure == ERROR_SUCCESS;
  });
  // No failure noted by the visitor means that the listing itself failed, and for_each_entry left
  // that error in GetLastError.
  if (!listed && failure == ERROR_SUCCESS) failure = ::GetLastError();
  return failure;
}

}  // namespace

// Tries the deepest folder first and climbs only when a parent is missing. With only C:\a there,
// C:\a\b\c fails, the recursive call makes C:\a\b, and then c is tried again.
Status create_folders(const fs::path& folder) {
  const fs::path full = extended_length(folder);
  if (::CreateDirectoryW(full.c_str(), nullptr)) return {};
  DWORD error = ::GetLastError();
  if (error == ERROR_PATH_NOT_FOUND && full.has_relative_path() && full.parent_path() != full) {
    if (auto parent = create_folders(full.parent_path()); !parent) return parent;
    if (::CreateDirectoryW(full.c_str(), nullptr)) return {};
    // Another process may have made the folder in the meantime, so this error goes through the
    // check below as well.
    error = ::GetLastError();
  }
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
    // A drive's root answers "access denied"; what counts is that a folder is there.
    const DWORD attributes = ::GetFileAttributesW(full.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
  }
  return fail(win32::error_text(error));
}

Result<TreeListing> list_tree(const fs::path& root) {
  TreeListing listing;
  // A stack of folders still to list takes the place of recursion. A folder is recorded before its
  // own contents are read, which puts parents ahead of children in the listing.
  std::vector<fs::path> waiting{extended_length(root)};
  while (!waiting.empty()) {
    const fs::path folder = std::move(waiting.back());
    waiting.pop_back();
    const bool listed = for_each_entry(folder, [&](const fs::path& entry, DWORD attributes) {
      if (is_folder(attributes)) {
        listing.folders.push_back(entry);
        waiting.push_back(entry);
      } else if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
        listing.files.push_back(entry);
      }
      return true;
    });
    // The visitor never stops the walk, so false can only be a listing error.
    if (!listed) return fail(win32::last_error_text());
  }
  return listing;
}

Status remove_tree(const fs::path& root) {
  const fs::path full = extended_length(root);
  const DWORD attributes = ::GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (missing(error)) return {};
    return fail(win32::error_text(error));
  }
  DWORD failure = ERROR_SUCCESS;
  if (is_folder(attributes)) {
    failure = remove_below(full);
    if (failure == ERROR_SUCCESS && !::RemoveDirectoryW(full.c_str())) failure = ::GetLastError();
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (!::RemoveDirectoryW(full.c_str())) failure = ::GetLastError();
  } else if (!::DeleteFileW(full.c_str())) {
    failure = ::GetLastError();
  }
  if (failure == ERROR_SUCCESS || missing(failure)) return {};
  return fail(win32::error_text(failure));
}

}  // namespace quillory::platform
