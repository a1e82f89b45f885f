/*
 * Builds page addresses and keeps a window's event listeners, which last only as long as the
 * document that added them: document_committed records the new address and drops them all.
 */
#include "shell/window.h"

#include <fmt/format.h>

#include "base/logging.h"
#include "shell/navigation_policy.h"

namespace quillory::shell {

std::string page_address(std::string_view page) {
  if (page.find("://") != std::string_view::npos) return std::string(page);
  while (page.starts_with('/')) page.remove_prefix(1);
  return fmt::format("{}://{}/{}", kLocalScheme, kLocalHost, page);
}

std::uint64_t Window::add_listener(std::string event) {
  // The counter is not reset when a document is replaced, so a stale id cannot match a newer
  // listener.
  const std::uint64_t id = ++last_listener_id_;
  listeners_.emplace(std::move(event), id);
  return id;
}

// The id counts only under its own event; an unknown pair changes nothing.
void Window::remove_listener(std::string_view event, std::uint64_t id) {
  auto [first, last] = listeners_.equal_range(event);
  for (auto it = first; it != last; ++it) {
    if (it->second == id) {
      listeners_.erase(it);
      return;
    }
  }
}

bool Window::listens_to(std::string_view event) const { return listeners_.find(event) != listeners_.end(); }

void Window::document_committed(std::string uri) {
  committed_uri_ = std::move(uri);
  listeners_.clear();
  logs::shell().debug("window {} shows {}", label_, loggable_address(committed_uri_));
}

}  // namespace quillory::shell
