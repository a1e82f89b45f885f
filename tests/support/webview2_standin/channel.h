#pragma once
// The stand-in's side of its control channel (README.md in this folder): the commands a test appended to
// control.jsonl, and the record of what the shell did, appended to record.jsonl. Both live in the folder
// that QUILLORY_WEBVIEW2_STANDIN names; without it the stand-in takes no commands and records nothing.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/win32.h"

namespace quillory::standin {

using Json = nlohmann::json;

// Appends one record: {"event": <event>, …fields}. Any thread.
void record(std::string_view event, Json fields = Json::object());

// The complete command lines appended since the last call; a line that is not JSON is recorded as such.
std::vector<Json> take_commands();

inline std::string narrow(std::wstring_view text) { return win32::to_utf8(text); }
inline std::wstring widen(std::string_view text) { return win32::to_wide(text); }
// A copy the runtime hands out, as the caller frees it: with CoTaskMemFree.
wchar_t* co_string(std::wstring_view text);

}  // namespace quillory::standin
