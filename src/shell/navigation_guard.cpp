#include "shell/navigation_guard.h"

#include <gio/gio.h>

#include "shell/gobject_ref.h"

namespace quillory::shell {
namespace {

// WebKitGTK asks about the navigations of every frame without saying which frame navigates. Addresses
// that a frame inside the page may well load (web pages, data, blob and about documents) are let through
// when asked; the top frame's load of them is judged once WebKit names the top frame, at its response or
// at its failure. The price: the other site has had one request from the window by then. about:
// documents have neither, so a page can still blank its own window.
bool judged_later(std::string_view target) {
  const std::string scheme = scheme_of(target);
  return scheme == "http" || scheme == "https" || scheme == "data" || scheme == "blob" || scheme == "about";
}

std::string address_of(WebKitURIRequest* request) {
  const char* uri = webkit_uri_request_get_uri(request);
  return uri != nullptr ? uri : "";
}

}  // namespace

NavigationGuard::NavigationGuard(WebKitWebView* view, std::string label, NavigationRules rules)
    : view_(view), label_(std::move(label)), rules_(std::move(rules)) {
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&NavigationGuard::on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(&NavigationGuard::on_create), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(&NavigationGuard::on_load_failed), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&NavigationGuard::on_load_changed), this);
}

NavigationGuard::~NavigationGuard() { g_signal_handlers_disconnect_by_data(view_, this); }

void NavigationGuard::load(std::string_view uri) {
  webkit_web_view_load_uri(view_, std::string(uri).c_str());
  // The webview takes the requested address at once, in the spelling its requests will carry.
  const char* requested = webkit_web_view_get_uri(view_);
  program_load_ = requested != nullptr ? requested : std::string(uri);
}

NavigationCause NavigationGuard::cause_of(std::string_view target, NavigationCause otherwise) const {
  return !program_load_.empty() && target == program_load_ ? NavigationCause::program : otherwise;
}

NavigationVerdict NavigationGuard::decide(std::string_view target, NavigationCause cause) const {
  return decide_navigation(rules_.own_pages, shown_, target, cause);
}

void NavigationGuard::send_away(std::string_view target, NavigationVerdict verdict) const {
  shell::send_away(label_, target, verdict, rules_.open_externally);
}

gboolean NavigationGuard::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<NavigationGuard*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string target = address_of(webkit_navigation_action_get_request(action));
    // A step through the history is never the program's own load, even to an address it once asked for.
    const auto cause =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD
            ? NavigationCause::history
            : self->cause_of(target, webkit_navigation_action_is_redirect(action) ? NavigationCause::redirect
                                                                                  : NavigationCause::page);
    const auto verdict = self->decide(target, cause);
    if (verdict == NavigationVerdict::load || (verdict != NavigationVerdict::stay && judged_later(target))) {
      return FALSE;
    }
    webkit_policy_decision_ignore(decision);
    self->send_away(target, verdict);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    const std::string target = address_of(webkit_response_policy_decision_get_request(response));
    // Any redirects are behind it; the page's navigation and its redirects are judged alike, by where
    // the top frame ended up.
    const auto verdict = self->decide(target, self->cause_of(target, NavigationCause::page));
    if (verdict == NavigationVerdict::load) return FALSE;
    webkit_policy_decision_ignore(decision);
    self->send_away(target, verdict);
    return TRUE;
  }
  // New-window requests go on to the create signal, which turns every one of them down.
  return FALSE;
}

GtkWidget* NavigationGuard::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<NavigationGuard*>(data);
  const std::string target = address_of(webkit_navigation_action_get_request(action));
  self->send_away(target, self->decide(target, NavigationCause::new_window));
  return nullptr;
}

gboolean NavigationGuard::on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                                         gpointer data) {
  auto* self = static_cast<NavigationGuard*>(data);
  // Refused or stopped loads leave the page as it was; WebKit shows nothing for them.
  if (error->domain == WEBKIT_POLICY_ERROR ||
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    return FALSE;
  }
  const std::string target = uri != nullptr ? uri : "";
  const auto verdict = self->decide(target, self->cause_of(target, NavigationCause::page));
  if (verdict == NavigationVerdict::load) return FALSE;
  // Another site that the window could not reach: the user's own program tries it, and the window
  // keeps its page instead of showing an error.
  self->send_away(target, verdict);
  return TRUE;
}

void NavigationGuard::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* shown = webkit_web_view_get_uri(view);
  static_cast<NavigationGuard*>(data)->shown_ = shown != nullptr ? shown : "";
}

}  // namespace quillory::shell
