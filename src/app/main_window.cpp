/*
 * Creates, steers and raises the program's single window. A load has two halves: the calling
 * thread checks the address and prepares the cookie, then a task posted to the user-interface
 * thread picks the target and navigates. The returned Status therefore covers only the checks and
 * the posting, not the load itself.
 */
#include "app/main_window.h"

#include <optional>
#include <string>

#include "api_bridge/engine_command.h"
#include "base/config.h"
#include "base/url.h"

namespace quillory {

shell::WindowOptions main_window_options(std::string_view page) {
  return shell::WindowOptions{
      .label = std::string(kMainWindowLabel),
      .title = std::string(kProductName),
      .width = 1280,
      .height = 840,
      .min_width = 960,
      .min_height = 640,
      .page = std::string(page),
      .icon_name = std::string(kIdentifier),  // the task bar shows the installed application icon
  };
}

Status ensure_main_window(const shell::AppHandle& app, std::string_view page) {
  if (app.window(kMainWindowLabel) != nullptr) return {};
  auto created = app.create_window(main_window_options(page));
  if (!created) return fail("create main window: " + created.error());
  return {};
}

namespace {

enum class EnginePage { replace, reload };

Status load_in_main_window(const shell::AppHandle& app, std::string_view url, std::string_view engine_token,
                           EnginePage engine_page) {
  // Only asks whether the window exists; the pointer is fetched inside the task, on the thread
  // that uses it.
  if (!app.has_window(kMainWindowLabel)) return fail("main window is not open");
  // Parsed before posting, so that a bad address is reported to the caller; the parsed host is
  // also what the cookie is bound to.
  auto parsed = parse_url(url);
  if (!parsed) return fail("navigate main window: " + parsed.error());
  std::optional<shell::SessionCookie> cookie;
  if (!engine_token.empty()) {
    cookie = shell::SessionCookie{
        .name = std::string(api_bridge::kTokenCookie), .value = std::string(engine_token), .domain = parsed->host};
  }
  // The task may run after this call has returned, so it captures copies of the address and cookie
  // rather than the caller's views.
  auto posted = app.run_on_ui([address = parsed->text, cookie, engine_page](const shell::AppHandle& ui) {
    // The window may have been closed since the request was made; then there is nothing to do.
    shell::Window* window = ui.window(kMainWindowLabel);
    if (window == nullptr) return;
    const std::string shown = window->uri();
    const bool on_engine = shell::judge_page(ui.access(), shown) == shell::PageAccess::remote;
    // A reload keeps the user's place: with the window on the engine's /a and the address ending
    // in /, the target is /a. From a launcher page, or with replace, it is the address.
    const std::string target = engine_page == EnginePage::reload && on_engine ? shown : address;
    [[maybe_unused]] auto loaded = cookie ? window->navigate_with_cookie(target, *cookie) : window->navigate(target);
  });
  if (!posted) return fail("navigate main window: " + posted.error());
  return {};
}

}  // namespace

Status navigate_main_window(const shell::AppHandle& app, std::string_view url, std::string_view engine_token) {
  return load_in_main_window(app, url, engine_token, EnginePage::replace);
}

Status reload_main_window(const shell::AppHandle& app, std::string_view url, std::string_view engine_token) {
  return load_in_main_window(app, url, engine_token, EnginePage::reload);
}

void show_launcher_page(const shell::AppHandle& app) {
  [[maybe_unused]] auto posted = app.run_on_ui([](const shell::AppHandle& ui) {
    shell::Window* window = ui.window(kMainWindowLabel);
    // Judged when the task runs, so a navigation made since the call counts.
    if (window == nullptr || shell::judge_page(ui.access(), window->uri()) == shell::PageAccess::local) return;
    [[maybe_unused]] auto loaded = window->navigate(shell::page_address(kLauncherPage));
  });
}

void focus_main_window(const shell::AppHandle& app, std::string_view activation_token) {
  shell::Window* window = app.window(kMainWindowLabel);
  if (window == nullptr) return;
  // Restored and shown first, so that there is a visible window to bring to the front.
  window->unminimize();
  window->show();
  window->present(activation_token);
}

}  // namespace quillory
