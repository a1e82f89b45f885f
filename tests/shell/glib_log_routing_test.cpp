/*
 * Sends records through GLib's own g_log and checks what arrives in the application log: the
 * domain becomes the target, the level is translated and the printf-style text is formatted.
 */
#include "shell/glib_log_routing.h"

#include <glib.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace quillory::shell {
namespace {

using testing::LogRecord;

TEST(GlibLogRouting, LibraryRecordsKeepTheirDomainAsTargetAndTheirLevel) {
  route_glib_logs_to_application_log();
  testing::LogCapture log;
  g_log("Gtk", G_LOG_LEVEL_WARNING, "a %s warning", "library");
  g_log("GLib-GIO", G_LOG_LEVEL_CRITICAL, "critical");
  g_log("WebKit", G_LOG_LEVEL_MESSAGE, "message");
  g_log(nullptr, G_LOG_LEVEL_INFO, "no domain");
  g_log("GLib-GIO", G_LOG_LEVEL_DEBUG, "details");
  // CRITICAL maps to err, one step above WARNING, while MESSAGE and INFO both become info. A null
  // domain gets the target "glib".
  EXPECT_EQ(log.records(), (std::vector<LogRecord>{
                               {"Gtk", spdlog::level::warn, "a library warning"},
                               {"GLib-GIO", spdlog::level::err, "critical"},
                               {"WebKit", spdlog::level::info, "message"},
                               {"glib", spdlog::level::info, "no domain"},
                               {"GLib-GIO", spdlog::level::debug, "details"},
                           }));
}

}  // namespace
}  // namespace quillory::shell
