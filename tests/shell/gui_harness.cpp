/*
 * Drives a real webview from a test and serves it pages. Webview work advances only while the
 * default GLib main context is iterated, so every wait here goes through pump_until instead of
 * blocking: scripts are started asynchronously and their answers arrive during pumping. PageServer
 * runs its accept loop on a thread of its own and shares its replies with the test under a mutex.
 */
#include "gui_harness.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/config.h"
#include "app/shell_config.h"

namespace quillory::testing {

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// limit.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The iteration does not block, and the sleep happens only when nothing was dispatched, so
    // pending events drain without delay and idle waiting stays cheap.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

void pump_for(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  // The limit lies a second beyond the span so that the condition, not the timeout, ends the wait.
  pump_until([&] { return std::chrono::steady_clock::now() >= end; }, span + 1s);
}

Result<nlohmann::json> run_in_page(WebKitWebView* view, const std::string& body, std::chrono::milliseconds limit) {
  struct Outcome {
    bool done = false;
    Result<nlohmann::json> value = fail("no answer");
  };
  // The callback owns its own heap-allocated reference. After a timeout this function returns
  // while the script is still pending, and a late answer then writes to an Outcome that is still
  // alive.
  auto outcome = std::make_shared<Outcome>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<std::shared_ptr<Outcome>*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          (*out)->value = fail(error->message);
          g_error_free(error);
        } else {
          // A script that returns undefined has no JSON form and yields a JSON null, which counts
          // as success.
          char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          (*out)->value = json != nullptr ? nlohmann::json::parse(json) : nlohmann::json();
          g_free(json);
          g_object_unref(value);
        }
        (*out)->done = true;
        delete out;
      },
      new std::shared_ptr<Outcome>(outcome));
  if (!pump_until([&] { return outcome->done; }, limit)) return fail("the page did not answer in time");
  return outcome->value;
}

// A failing script marks the test as failed but does not stop it; the caller continues with null.
nlohmann::json page_value(WebKitWebView* view, const std::string& body) {
  auto value = run_in_page(view, body);
  if (!value) {
    ADD_FAILURE() << "the page failed: " << value.error() << "\n  running: " << body;
    return nullptr;
  }
  return *value;
}

bool wait_until_loaded(WebKitWebView* view, const std::string& uri_prefix, std::chrono::milliseconds limit) {
  return pump_until(
      [&] {
        const char* uri = webkit_web_view_get_uri(view);
        // Both parts are needed: before a navigation starts the view is idle on its old address,
        // and once the address has changed the page may still be loading.
        return uri != nullptr && std::string(uri).starts_with(uri_prefix) && !webkit_web_view_is_loading(view);
      },
      limit);
}

bool wait_for_page(WebKitWebView* view, const std::string& expression, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto result = run_in_page(view, "return Boolean(" + expression + ");", limit);
    // A script error counts as "not yet", because the expression may refer to things the page has
    // still to create. The deadline is checked between attempts, and each attempt has the full
    // limit to itself.
    if (result && *result == true) return true;
    pump_for(20ms);
  }
  return false;
}

shell::ShellConfig test_shell_config() {
  shell::ShellConfig config = make_shell_config(make_app_config());
  config.application_id.clear();
  config.website_data.reset();
  return config;
}

shell::Application start_test_application(shell::CommandTable commands, shell::RunEventCallback on_event) {
  return start_test_application(test_shell_config(), std::move(commands), std::move(on_event));
}

shell::Application start_test_application(shell::ShellConfig config, shell::CommandTable commands,
                                          shell::RunEventCallback on_event) {
  shell::Builder builder;
  builder.commands(std::move(commands));
  auto built = builder.build(std::move(config));
  // The build can fail or succeed with an empty value; both must be ruled out before the double
  // dereference below.
  if (!built || !*built) throw std::runtime_error("the test application could not be built");
  shell::Application app = std::move(**built);
  app.start(std::move(on_event));
  return app;
}

// Kept behind a unique_ptr so that its address stays fixed for the request handler and the thread,
// which hold raw pointers to it.
struct PageServer::State {
  httplib::Server server;
  std::thread thread;
  std::mutex mutex;
  std::map<std::string, Reply> replies;
};

PageServer::PageServer(int port) : state_(std::make_unique<State>()) {
  // One request per connection, so that stopping never waits for a webview's idle connection.
  state_->server.set_keep_alive_max_count(1);
  // The library's default is SO_REUSEPORT alone; the connections it closes then linger in TIME_WAIT
  // without SO_REUSEADDR and keep the next engine from binding the same fixed port.
  state_->server.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  });
  state_->server.Get(".*", [state = state_.get()](const httplib::Request& request, httplib::Response& response) {
    // Held until the response is filled, since the reply is used by reference and the test may
    // replace it meanwhile.
    std::lock_guard lock(state->mutex);
    const auto found = state->replies.find(request.path);
    if (found == state->replies.end()) {
      response.status = 404;
      return;
    }
    const Reply& reply = found->second;
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    response.set_content(reply.body, reply.content_type);
  });
  if (port == 0) {
    port_ = state_->server.bind_to_any_port("127.0.0.1");
  } else {
    // Other test runs may hold the engine port for a moment.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!state_->server.bind_to_port("127.0.0.1", port)) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("port " + std::to_string(port) + " stays busy");
      std::this_thread::sleep_for(200ms);
    }
    port_ = port;
  }
  // Thrown before the thread exists, so there is nothing to stop or join.
  if (port_ <= 0) throw std::runtime_error("no port for the page server");
  // The socket already listens after binding; the thread only accepts.
  state_->thread = std::thread([state = state_.get()] { state->server.listen_after_bind(); });
}

// The wait comes first because stopping a server that is not yet running has no effect, and the
// join would then never return. The join must finish before the state is destroyed.
PageServer::~PageServer() {
  while (!state_->server.is_running()) std::this_thread::sleep_for(1ms);
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::string PageServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void PageServer::page(const std::string& path, std::string html) { reply(path, Reply{.body = std::move(html)}); }

void PageServer::reply(const std::string& path, Reply reply) {
  std::lock_guard lock(state_->mutex);
  // A second reply for the same path replaces the first, even while the server is running.
  state_->replies[path] = std::move(reply);
}

}  // namespace quillory::testing
