/*
 * Chooses which asset answers a request path and which content type goes with it, without touching
 * the storage itself: the caller supplies the existence test.
 */
#include "shell/assets.h"

#include <array>
#include <utility>

namespace quillory::shell {

// With only "/index.html" and "/help.html" present, "/help" gives "/help.html", while "/" and
// "/missing.png" both give "/index.html". A missing file is thus answered with the index page, not
// an error.
std::optional<std::string> resolve_asset_path(std::string_view request_path,
                                              const std::function<bool(std::string_view path)>& exists) {
  std::string path = request_path.empty() ? std::string("/") : std::string(request_path);
  if (exists(path)) return path;
  if (exists(path + ".html")) return path + ".html";
  if (exists("/index.html")) return std::string("/index.html");
  return std::nullopt;
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  // The comparison is case-sensitive, so "/LOGO.PNG" falls through to the generic binary type.
  for (const auto& [suffix, type] : kTypes) {
    if (path.ends_with(suffix)) return type;
  }
  return "application/octet-stream";
}

}  // namespace quillory::shell
