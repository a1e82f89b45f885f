#pragma once
// URL parsing on libcurl's URL API, so that every place that needs a URL's parts agrees on them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillory {

struct ParsedUrl {
  std::string scheme;                 // lower case, e.g. "http"
  std::string host;                   // as the parser normalised it ("127.0.0.1", "[::1]"); names keep their case
  std::optional<std::uint16_t> port;  // only when the URL names one
  std::string path;                   // at least "/"
  std::string text;                   // the whole URL in normalised form

  // The port the scheme implies when the URL names none (80 for http, 443 for https).
  std::optional<std::uint16_t> effective_port() const;
};

// Parses an absolute URL. The error is the parser's own description.
Result<ParsedUrl> parse_url(std::string_view text);

// True for a host of this machine's loopback, as ParsedUrl gives hosts: "localhost" in any case, an
// address in 127.0.0.0/8, or "[::1]".
bool is_loopback_host(std::string_view host);

}  // namespace quillory
