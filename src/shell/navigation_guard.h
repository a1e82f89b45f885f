#pragma once
// Keeps a window's webview on the window's own pages: carries out what decide_navigation says for the
// webview's navigations and new-window requests. Lives on the user-interface thread only.

#include <string>
#include <string_view>

#include <webkit/webkit.h>

#include "shell/navigation_handoff.h"
#include "shell/navigation_policy.h"
#include "shell/page_access.h"
#include "shell/window.h"

namespace quillory::shell {

class NavigationGuard {
 public:
  // `label` names the window in log records.
  NavigationGuard(WebKitWebView* view, std::string label, NavigationRules rules);
  ~NavigationGuard();
  NavigationGuard(const NavigationGuard&) = delete;
  NavigationGuard& operator=(const NavigationGuard&) = delete;

  // Loads an address the program itself chose; does not wait for it.
  void load(std::string_view uri);

 private:
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, const char* uri, GError* error,
                                 gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  NavigationCause cause_of(std::string_view target, NavigationCause otherwise) const;
  NavigationVerdict decide(std::string_view target, NavigationCause cause) const;
  void send_away(std::string_view target, NavigationVerdict verdict) const;

  WebKitWebView* view_;
  std::string label_;
  NavigationRules rules_;
  std::string shown_;         // the address of the document the webview shows
  std::string program_load_;  // the address the program last asked for, as WebKit spells it
};

}  // namespace quillory::shell
