/*
 * Exchanges JSON lines with a test through two files in one folder: commands are read from the
 * first, events are appended to the second. Without a folder, recording does nothing and no
 * commands arrive. The reader remembers its position between calls, and writers take turns through
 * a mutex. Calls answered by unimplemented or registered_unraised leave a record too, so a test
 * can see that they were made.
 */
#include "webview2_standin/channel.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "webview2_standin/unimplemented.h"

namespace quillory::standin {
namespace {

// Looked up once per process, so later changes to the variable have no effect. A value too long
// for the buffer counts as unset, because the call then returns the size it needs, which is not
// below MAX_PATH.
std::filesystem::path folder() {
  static const std::filesystem::path named = [] {
    wchar_t value[MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableW(L"QUILLORY_WEBVIEW2_STANDIN", value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::filesystem::path(std::wstring(value, length))
                                           : std::filesystem::path();
  }();
  return named;
}

std::mutex& lock() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

wchar_t* co_string(std::wstring_view text) {
  auto* copy = static_cast<wchar_t*>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  std::wmemcpy(copy, text.data(), text.size());
  copy[text.size()] = L'\0';
  return copy;
}

void record(std::string_view event, Json fields) {
  if (folder().empty()) return;
  fields["event"] = event;
  // The replace handler substitutes invalid UTF-8, where the default would throw.
  const std::string line = fields.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::lock_guard guard(lock());
  // Opened per record and closed at once: a test reads the file while the program runs, and the program
  // may end at any moment.
  std::ofstream out(folder() / "record.jsonl", std::ios::binary | std::ios::app);
  out << line;
}

std::vector<Json> take_commands() {
  static std::streamoff offset = 0;
  std::vector<Json> commands;
  if (folder().empty()) return commands;
  std::ifstream in(folder() / "control.jsonl", std::ios::binary);
  if (!in) return commands;
  in.seekg(offset);
  std::string line;
  while (std::getline(in, line)) {
    if (in.eof()) break;  // a line still being written: read again next time
    // Moves on only past a line that ended in a newline. After {"a":1} and its newline the offset
    // is 8; a half-written line behind it is read again from there.
    offset = in.tellg();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    auto command = Json::parse(line, nullptr, false);
    if (command.is_discarded() || !command.is_object()) {
      record("bad_command", {{"line", line}});
      continue;
    }
    commands.push_back(std::move(command));
  }
  return commands;
}

HRESULT unimplemented(const char* call) {
  record("unimplemented", {{"call", call}});
  return E_NOTIMPL;
}

HRESULT registered_unraised(const char* call, EventRegistrationToken* token) {
  // Atomic, so registrations from several threads still get distinct tokens.
  static std::atomic<std::int64_t> next{1000000};
  if (token == nullptr) return E_POINTER;
  token->value = next++;
  record("registered_unraised", {{"call", call}});
  return S_OK;
}

}  // namespace quillory::standin
