/*
 * Fills a table from command names to handlers, the table dispatch_command looks names up in. A
 * handler takes its arguments, window and application from the CommandContext of each call and
 * keeps nothing of them, so one table serves any number of windows. The event commands check the
 * event name before they act on it. A refusal goes back as an error result, and a command that has
 * nothing to return answers null.
 */
#include "shell/builtin_commands.h"

#include <fmt/format.h>

#include "shell/application.h"
#include "shell/bridge_protocol.h"

namespace quillory::shell {
namespace {

// Takes "event" from the arguments only when they are an object and the value is a string that
// passes is_valid_event_name. Missing, mistyped and badly spelt names all end in the same refusal,
// which starts with the command's name so that the page can tell which call failed.
Result<std::string> event_name_arg(const CommandContext& context, std::string_view command) {
  if (context.args.is_object()) {
    const auto event = context.args.find("event");
    if (event != context.args.end() && event->is_string() &&
        is_valid_event_name(event->get_ref<const std::string&>())) {
      return event->get<std::string>();
    }
  }
  return fail(fmt::format("{}: \"event\" must be an event name (letters, digits, -, /, :, _)", command));
}

// A command that only reads something of the calling window.
CommandHandler window_query(Json (*read)(Window& window)) {
  // Captures only the function pointer; the window comes from the context at each call, so the
  // answer describes the caller's window at that moment.
  return [read](const CommandContext& context) -> Result<Json> { return read(context.window); };
}

}  // namespace

CommandTable builtin_commands() {
  CommandTable table;

  table["event_listen"] = [](const CommandContext& context) -> Result<Json> {
    auto event = event_name_arg(context, "event_listen");
    if (!event) return fail(event.error());
    // The listener id is the answer; the page must hand it back, with the same event name, to
    // event_unlisten.
    return context.window.add_listener(std::move(*event));
  };
  table["event_unlisten"] = [](const CommandContext& context) -> Result<Json> {
    auto event = event_name_arg(context, "event_unlisten");
    if (!event) return fail(event.error());
    const auto id = context.args.find("id");
    // An event name was found, so the arguments are an object here. A parsed 7 passes; -7, 7.0 and
    // "7" are refused before the conversion to an unsigned 64-bit number.
    if (id == context.args.end() || !id->is_number_unsigned())
      return fail("event_unlisten: \"id\" must be a listener id");
    context.window.remove_listener(*event, id->get<std::uint64_t>());
    return nullptr;
  };
  table["event_emit"] = [](const CommandContext& context) -> Result<Json> {
    auto event = event_name_arg(context, "event_emit");
    if (!event) return fail(event.error());
    const auto payload = context.args.find("payload");
    // A missing payload is sent as null. The copy converts the arguments' JSON type into the
    // ordered one that answers and events use.
    if (auto sent = context.app.emit(*event, payload != context.args.end() ? Json(*payload) : Json()); !sent) {
      return fail(fmt::format("event_emit: {}", sent.error()));
    }
    return nullptr;
  };

  table["app_name"] = [](const CommandContext& context) -> Result<Json> { return context.app.info().name; };
  table["app_version"] = [](const CommandContext& context) -> Result<Json> { return context.app.info().version; };
  table["app_identifier"] = [](const CommandContext& context) -> Result<Json> { return context.app.info().identifier; };

  table["window_title"] = window_query([](Window& window) -> Json { return window.title(); });
  table["window_inner_size"] = window_query([](Window& window) -> Json {
    const InnerSize size = window.inner_size();
    Json answer;
    answer["width"] = size.width;
    answer["height"] = size.height;
    return answer;
  });
  table["window_scale_factor"] = window_query([](Window& window) -> Json { return window.scale_factor(); });
  table["window_is_maximized"] = window_query([](Window& window) -> Json { return window.is_maximized(); });
  table["window_is_minimized"] = window_query([](Window& window) -> Json { return window.is_minimized(); });
  table["window_is_fullscreen"] = window_query([](Window& window) -> Json { return window.is_fullscreen(); });
  table["window_is_focused"] = window_query([](Window& window) -> Json { return window.is_focused(); });
  table["window_is_visible"] = window_query([](Window& window) -> Json { return window.is_visible(); });

  table["window_start_dragging"] = [](const CommandContext& context) -> Result<Json> {
    // Starting a drag can fail and the page gets the reason; toggling below reports no outcome.
    if (auto started = context.window.start_dragging(); !started) return fail(started.error());
    return nullptr;
  };
  table["window_toggle_maximize"] = [](const CommandContext& context) -> Result<Json> {
    context.window.toggle_maximize();
    return nullptr;
  };
  return table;
}

}  // namespace quillory::shell
