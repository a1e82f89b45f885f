/*
 * Translates between the bridge's JSON text and the shell's values. Incoming calls are parsed
 * strictly and checked field by field; answers and events are encoded in two layers, first the
 * message itself, then an optional channel envelope that carries it as a string.
 */
#include "shell/bridge_protocol.h"

#include "base/json_reader.h"

namespace quillory::shell {
namespace {

// Host texts (paths, error messages) may hold bytes that are not UTF-8; they are replaced rather than
// failing the whole message.
std::string dump(const nlohmann::ordered_json& value) {
  // An indent of -1 gives a single line, and false leaves non-ASCII characters unescaped.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<BridgeCall> parse_bridge_call(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed) return fail("malformed command message: " + parsed.error());
  const auto& message = *parsed;
  if (!message.is_object()) return fail("malformed command message: not an object");
  const auto command = message.find("cmd");
  // The string test must precede get_ref, which throws on any other type.
  if (command == message.end() || !command->is_string() || command->get_ref<const std::string&>().empty()) {
    return fail("malformed command message: no command name");
  }
  // Absent arguments stay JSON null, the same as an explicit null; an array or a plain value is
  // refused below.
  BridgeCall call{.command = command->get<std::string>(), .args = nullptr};
  if (const auto args = message.find("args"); args != message.end()) {
    if (!args->is_object() && !args->is_null()) return fail("malformed command message: arguments must be an object");
    call.args = *args;
  }
  return call;
}

std::string encode_success(const nlohmann::ordered_json& value) {
  nlohmann::ordered_json reply;
  reply["ok"] = true;
  reply["value"] = value;
  return dump(reply);
}

std::string encode_failure(std::string_view message) {
  nlohmann::ordered_json reply;
  reply["ok"] = false;
  reply["error"] = std::string(message);
  return dump(reply);
}

std::string encode_event(std::string_view event, const nlohmann::ordered_json& payload) {
  nlohmann::ordered_json message;
  message["event"] = std::string(event);
  message["payload"] = payload;
  return dump(message);
}

// Independent of parse_bridge_call, so a call with an id but no valid command can still be
// answered with its failure. Any JSON value counts as an id: {"id":null} returns a JSON null, not
// nullopt.
std::optional<nlohmann::json> bridge_call_id(std::string_view text) {
  auto parsed = parse_json_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto id = parsed->find("id");
  if (id == parsed->end()) return std::nullopt;
  return *id;
}

// The answer is already JSON text and goes in as a string, so the receiver parses twice: the
// envelope first, then the answer.
std::string encode_channel_reply(const nlohmann::json& id, std::string_view answer) {
  nlohmann::ordered_json message;
  message["kind"] = "reply";
  message["id"] = id;
  message["answer"] = std::string(answer);
  return dump(message);
}

// The origin lets the page's side drop an event meant for a different page.
std::string encode_channel_event(std::string_view encoded_event, std::string_view origin) {
  nlohmann::ordered_json message;
  message["kind"] = "event";
  message["detail"] = std::string(encoded_event);
  message["origin"] = std::string(origin);
  return dump(message);
}

// The limit is 256 bytes and the ranges are plain ASCII, whatever the locale: "app/ready:1"
// passes, "a.b" and "a b" do not.
bool is_valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 256) return false;
  for (const char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '/' || c == ':' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace quillory::shell
