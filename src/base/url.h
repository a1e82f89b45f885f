#pragma once
// URL parsing on libcurl's URL API, so that every place that needs a URL's parts agrees on them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quillory {

struct ParsedUrl {
  std::string scheme;  // lower case, e.g. "http"
  std::string host;    // as the parser normalised it ("127.0.0.1", "[::1]", lower-case names)
  std::optional<std::uint16_t> port;  // only when the URL names one
  std::string path;    // at least "/"
  std::string text;    // the whole URL in normalised form

  // The port the scheme implies when the URL names none (80 for http, 443 for https).
  std::optional<std::uint16_t> effective_port() const;
};

// Parses an absolute URL. The error is the parser's own description.
Result<ParsedUrl> parse_url(std::string_view text);

}  // namespace quillory
