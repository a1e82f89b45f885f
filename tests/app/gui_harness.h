#pragma once
// Helpers for tests that drive real GTK windows and WebKit webviews on the test's own thread.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <webkit/webkit.h>
#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/application.h"

namespace quillory::testing {

using namespace std::chrono_literals;

// Runs the default main context until the condition holds; false when the limit passed first.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s);
void pump_for(std::chrono::milliseconds span);

// Runs an async function body in the page's own world (as the page's scripts would) and returns what it
// resolves to; a rejection or exception is the error.
Result<nlohmann::json> run_in_page(WebKitWebView* view, const std::string& body, std::chrono::milliseconds limit = 30s);

// The same for a body that must succeed: a failure is recorded with the test and yields null.
nlohmann::json page_value(WebKitWebView* view, const std::string& body);

// Waits until the webview shows an address starting with the prefix and has finished loading it.
bool wait_until_loaded(WebKitWebView* view, const std::string& uri_prefix, std::chrono::milliseconds limit = 30s);

// Waits until the expression, run in the page, is true.
bool wait_for_page(WebKitWebView* view, const std::string& expression, std::chrono::milliseconds limit = 30s);

// The program's own shell configuration, without an application id and without kept website data, so
// that tests can start many applications in one process.
shell::ShellConfig test_shell_config();

// Builds and starts an application on the test's thread; the test then pumps the loop itself.
shell::Application start_test_application(shell::CommandTable commands = {}, shell::RunEventCallback on_event = {});
shell::Application start_test_application(shell::ShellConfig config, shell::CommandTable commands = {},
                                          shell::RunEventCallback on_event = {});

}  // namespace quillory::testing
