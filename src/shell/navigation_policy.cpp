#include "shell/navigation_policy.h"

#include <algorithm>
#include <array>

#include "base/utf8.h"

namespace quillory::shell {
namespace {

// What the user's own programs are for: web pages and mail.
constexpr std::array<std::string_view, 3> kHandedOutSchemes = {"http", "https", "mailto"};

constexpr std::size_t kLoggedAddressLimit = 200;

bool handed_out(std::string_view target) {
  const std::string scheme = scheme_of(target);
  return std::ranges::find(kHandedOutSchemes, scheme) != kHandedOutSchemes.end();
}

std::string_view without_fragment(std::string_view uri) { return uri.substr(0, uri.find('#')); }

// A jump within the document that is shown, which never leaves it.
bool same_document(std::string_view current, std::string_view target) {
  return !current.empty() && target.find('#') != std::string_view::npos &&
         without_fragment(current) == without_fragment(target);
}

}  // namespace

NavigationVerdict decide_navigation(const AccessPolicy& own_pages, std::string_view current, std::string_view target,
                                    NavigationCause cause) {
  if (cause == NavigationCause::program) return NavigationVerdict::load;
  const auto elsewhere = handed_out(target) ? NavigationVerdict::hand_out : NavigationVerdict::refuse;
  const PageAccess access = judge_page(own_pages, target);
  if (cause == NavigationCause::history) {
    // The launcher page has done its work once the program has moved the window on: a step back to it
    // would show it waiting for a start that is long over. Nor does a step forward leave it for a page
    // the program has not sent the window to. Steps within the one kind of page are the page's own.
    const PageAccess shown = judge_page(own_pages, current);
    if (access != PageAccess::none && shown != PageAccess::none && access != shown) return NavigationVerdict::stay;
    cause = NavigationCause::page;
  }
  // A second window is never opened, not even on one of the window's own pages. The shell's embedded
  // pages exist only inside the window, so they are not handed out either, even where their address is
  // an https one (WebView2's).
  if (cause == NavigationCause::new_window) {
    return access == PageAccess::local ? NavigationVerdict::refuse : elsewhere;
  }
  if (access != PageAccess::none) return NavigationVerdict::load;
  if (cause == NavigationCause::page && same_document(current, target)) return NavigationVerdict::load;
  return elsewhere;
}

std::vector<std::size_t> entries_left_out(std::span<const MenuEntry> menu) {
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> left_out;
  bool after_entry = false;       // an entry is kept before this point
  std::size_t separator = kNone;  // a separator kept only if an entry follows it
  for (std::size_t at = 0; at < menu.size(); ++at) {
    if (!menu[at].separator) {
      if (menu[at].command != BrowserCommand::other) {
        left_out.push_back(at);
        continue;
      }
      after_entry = true;
      separator = kNone;
    } else if (!after_entry || separator != kNone) {
      left_out.push_back(at);
    } else {
      separator = at;
    }
  }
  if (separator != kNone) left_out.push_back(separator);
  std::ranges::sort(left_out);
  return left_out;
}

std::string scheme_of(std::string_view uri) {
  // RFC 3986: a letter, then letters, digits, "+", "-" and ".", up to the first ":".
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  const auto is_alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!is_alpha(uri[0])) return {};
  const std::string_view scheme = uri.substr(0, colon);
  for (const char c : scheme) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return ascii_lower(scheme);
}

std::string loggable_address(std::string_view uri) {
  std::string_view shown = uri.substr(0, uri.find_first_of("?#"));
  if (shown.size() <= kLoggedAddressLimit) return std::string(shown);
  // Never inside a UTF-8 sequence: back to the start of the character the limit falls in.
  std::size_t cut = kLoggedAddressLimit;
  while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
  return std::string(shown.substr(0, cut)) + "…";
}

}  // namespace quillory::shell
