/*
 * Splits addresses with parse_url and compares scheme, host and port exactly, to sort a page into
 * local, remote or none and to name its origin in messages. An address that cannot be parsed is
 * granted nothing.
 */
#include "shell/page_access.h"

#include <fmt/format.h>

#include "base/url.h"

namespace quillory::shell {

std::optional<RemoteOrigin> parse_remote_origin(std::string_view text) {
  auto url = parse_url(text);
  if (!url || !url->port || url->host.empty()) return std::nullopt;
  // Only a bare origin: "http://127.0.0.1:47147" or with a single "/".
  const std::string bare = fmt::format("{}://{}:{}", url->scheme, url->host, *url->port);
  if (text != bare && text != bare + "/") return std::nullopt;
  return RemoteOrigin{.scheme = url->scheme, .host = url->host, .port = *url->port};
}

PageAccess judge_page(const AccessPolicy& policy, std::string_view page_uri) {
  auto url = parse_url(page_uri);
  if (!url) return PageAccess::none;
  // An address with an explicit port is not local and has to match a remote origin instead. With
  // local_pages off, a local address is refused here without consulting the remote origins.
  if (url->scheme == kLocalScheme && url->host == kLocalHost && !url->port) {
    return policy.local_pages ? PageAccess::local : PageAccess::none;
  }
  const auto port = url->effective_port();
  for (const auto& origin : policy.remote_origins) {
    if (url->scheme == origin.scheme && url->host == origin.host && port == origin.port) return PageAccess::remote;
  }
  return PageAccess::none;
}

std::string origin_of(std::string_view page_uri) {
  auto url = parse_url(page_uri);
  if (!url || url->host.empty()) return {};
  std::string origin = fmt::format("{}://{}", url->scheme, url->host);
  // Pages leave the scheme's own port out of their origin.
  const bool default_port = (url->scheme == "http" && url->port == 80) || (url->scheme == "https" && url->port == 443);
  if (url->port && !default_port) origin += fmt::format(":{}", *url->port);
  return origin;
}

std::string refusal_text(std::string_view command, std::string_view page_uri) {
  const std::string origin = origin_of(page_uri);
  return fmt::format("{} is not allowed on this page ({})", command, origin.empty() ? std::string(page_uri) : origin);
}

}  // namespace quillory::shell
