// Takes the README's pictures of the launcher page: a download and a failure, in the light and the dark
// colour scheme. Run under a display (for example xvfb-run) with the folder to write into.

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/startup_stages.h"
#include "gui_harness.h"
#include "shell/gobject_ref.h"
#include "startup/status_store.h"

namespace {

using namespace quillory;
using namespace std::chrono_literals;

// Saves the visible part of the page as PNG. WebKit delivers the snapshot through a callback, so
// this pumps events until the callback has run and then reports whether a file was written.
bool save_snapshot(WebKitWebView* view, const std::filesystem::path& file) {
  struct Outcome {
    bool done = false;
    bool saved = false;
    std::string file;
  } outcome{.file = file.string()};
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        const shell::GObjectRef<GdkTexture> texture(
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
        if (texture) out->saved = gdk_texture_save_to_png(texture.get(), out->file.c_str());
        // Set on failure too, so the wait ends at once and `saved` alone tells the result.
        out->done = true;
      },
      &outcome);
  return testing::pump_until([&] { return outcome.done; }) && outcome.saved;
}

// Takes both pictures of one colour scheme in a fresh application: first the download, then the
// error in the same window. Gives false at the first step that fails.
bool take(const std::filesystem::path& folder, bool dark) {
  // Declared before the application so that it is destroyed after it: the launcher host keeps a
  // pointer to this state.
  startup::StartupState state;
  shell::Application app = testing::start_test_application(launcher_commands([&state](const shell::AppHandle& handle) {
    auto host = std::make_shared<startup::LauncherHost>();
    host->broadcast = broadcast_to_pages(handle);
    host->state = &state;
    return host;
  }));
  // Set before the window exists, and set for light as well, because the setting belongs to the
  // process and not to one run of this function.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark, nullptr);
  auto window = app.handle().create_window(
      shell::WindowOptions{.label = "main", .title = "Quillory", .width = 720, .height = 540, .page = "index.html"});
  if (!window) return false;
  WebKitWebView* view = (*window)->webview();
  // Both reports are sent only after the page has loaded.
  if (!testing::wait_until_loaded(view, "quillory://localhost/index.html")) return false;
  const auto broadcast = broadcast_to_pages(app.handle());
  const std::string scheme = dark ? "dark" : "light";

  // The fraction matches the text: 3 / 8 = 0.375.
  startup::report_status(state.status, broadcast, startup::LauncherPhase::downloading,
                         "Downloading Quillory engine\u2026 3 / 8 MB", 0.375);
  // Gives the page time to show the report before the picture is taken.
  testing::pump_for(1s);
  if (!save_snapshot(view, folder / ("launcher-" + scheme + "-downloading.png"))) return false;

  // A failure has no progress, hence the empty fraction; the long text is sample server output
  // with line breaks, to show how the page lays out details.
  startup::report_status(state.status, broadcast, startup::LauncherPhase::error, "Quillory couldn't start",
                         std::nullopt,
                         "Quillory server exited during startup (exit code: 1).\n\n"
                         "node:events:497\n      throw er; // Unhandled 'error' event\n      ^\n\n"
                         "Error: listen EADDRINUSE: address already in use 127.0.0.1:47147\n\n"
                         "(full log: /home/ann/.local/share/dev.quillory.desktop/logs/server.log)");
  testing::pump_for(1s);
  return save_snapshot(view, folder / ("launcher-" + scheme + "-error.png"));
}

}  // namespace

// Exits with 2 for wrong arguments, 1 when a picture could not be taken and 0 when all four were
// saved.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  // Light goes first, giving launcher-light-downloading.png and launcher-light-error.png, then the
  // dark pair. A failure stops the loop, and pictures already saved stay in the folder.
  for (const bool dark : {false, true}) {
    if (!take(folder, dark)) {
      std::fprintf(stderr, "could not take the %s pictures\n", dark ? "dark" : "light");
      return 1;
    }
  }
  return 0;
}
