#pragma once
// The messages of the command bridge between a page and the shell. Everything crosses as JSON text inside
// string values; nothing from the host is ever spliced into script source.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace quillory::shell {

// The name of the script world the bridge's privileged half runs in, and of its message channel. Page
// scripts live in the page's own world and cannot reach either.
inline constexpr const char* kBridgeWorld = "quillory";
inline constexpr const char* kBridgeChannel = "quillory";

struct BridgeCall {
  std::string command;
  nlohmann::json args;  // an object, or null when the page passed none
};

// Reads a call {"id":…,"cmd":"…","args":…}. The id is the page's own business.
Result<BridgeCall> parse_bridge_call(std::string_view text);

// {"ok":true,"value":…} and {"ok":false,"error":"…"}.
std::string encode_success(const nlohmann::ordered_json& value);
std::string encode_failure(std::string_view message);

// {"event":"…","payload":…}: what a page's listeners receive.
std::string encode_event(std::string_view event, const nlohmann::ordered_json& payload);

// WebView2 answers no page message: the shell posts its answer back as a message of its own. The channel
// carries {"kind":"reply","id":…,"answer":"<encoded answer>"} and {"kind":"event","detail":"<encoded
// event>","origin":"…"}, both as JSON text; the page's half of the bridge unpacks them (kWebView2ChannelScript).

// The id of a call message, which its answer carries back; nullopt when the text is not a JSON object
// with an id, and then there is nobody to answer.
std::optional<nlohmann::json> bridge_call_id(std::string_view text);
std::string encode_channel_reply(const nlohmann::json& id, std::string_view answer);
std::string encode_channel_event(std::string_view encoded_event, std::string_view origin);

// Event names are short identifiers: letters, digits and "-", "/", ":", "_".
bool is_valid_event_name(std::string_view name);

}  // namespace quillory::shell
