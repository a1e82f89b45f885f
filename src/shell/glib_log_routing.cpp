/*
 * Takes over GLib's log writer, so each structured record is turned into one line of the
 * application log. The domain field picks the target and the flags pick the level.
 */
#include "shell/glib_log_routing.h"

#include <glib.h>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "base/logging.h"

namespace quillory::shell {
namespace {

// Flags are bits and may be combined, so the most severe is tested first.
spdlog::level::level_enum level_of(GLogLevelFlags flags) {
  if ((flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) return spdlog::level::err;
  if ((flags & G_LOG_LEVEL_WARNING) != 0) return spdlog::level::warn;
  if ((flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) return spdlog::level::info;
  return spdlog::level::debug;
}

std::string_view field_text(const GLogField& field) {
  if (field.value == nullptr) return {};
  const auto* text = static_cast<const char*>(field.value);
  // A negative length marks text that ends in a null byte; otherwise the length counts and no
  // terminator is needed.
  return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

GLogWriterOutput write_to_application_log(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
  std::string_view domain;
  std::string_view message;
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = field_text(fields[i]);
    if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = field_text(fields[i]);
  }
  // The message is passed as an argument, so braces in it are not read as a format.
  logs::for_target(domain.empty() ? std::string_view("glib") : domain).log(level_of(flags), "{}", message);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_logs_to_application_log() {
  // GLib allows its writer function to be set only once per process.
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(&write_to_application_log, nullptr, nullptr); });
}

}  // namespace quillory::shell
