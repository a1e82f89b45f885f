#pragma once
// Which pages may use the command bridge. The shell judges a page only by the address it knows for it
// (the webview's main-frame address), never by anything the page says about itself.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::shell {

// The scheme and host under which the shell serves its embedded pages: quillory://localhost/… with
// WebKitGTK, which serves a scheme of the program's own. WebView2 takes new schemes only from an options
// object of the program's own making, so there the pages live under a host name of the reserved .localhost
// domain whose every request the shell answers itself; none of them reaches the network.
#ifdef _WIN32
inline constexpr std::string_view kLocalScheme = "https";
inline constexpr std::string_view kLocalHost = "quillory.localhost";
#else
inline constexpr std::string_view kLocalScheme = "quillory";
inline constexpr std::string_view kLocalHost = "localhost";
#endif

// An origin given as "scheme://host:port". Path, query and fragment of a page never matter.
struct RemoteOrigin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
};

struct AccessPolicy {
  bool local_pages = true;
  std::vector<RemoteOrigin> remote_origins;
};

enum class PageAccess {
  none,    // any other page: no commands, no events
  local,   // one of the shell's own embedded pages
  remote,  // a page of a granted remote origin
};

// Reads "http://127.0.0.1:47147" into an origin; nullopt for anything with a path, query or fragment, or
// without an explicit port.
std::optional<RemoteOrigin> parse_remote_origin(std::string_view text);

PageAccess judge_page(const AccessPolicy& policy, std::string_view page_uri);

// "scheme://host[:port]" of an address, the form the page itself sees as its origin; empty when the address
// cannot be read.
std::string origin_of(std::string_view page_uri);

// "{command} is not allowed on this page ({origin})", the answer to a page that may not call the command;
// the whole address stands in for an origin that cannot be read.
std::string refusal_text(std::string_view command, std::string_view page_uri);

}  // namespace quillory::shell
