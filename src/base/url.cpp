/*
 * Splits a URL into its parts with libcurl and judges whether a host is loopback. parse_url loads
 * the text into a CURLU handle and copies each component out through part(), while the deleters
 * release what libcurl allocated. A port is stored only when the URL names one; effective_port()
 * works out the default on request.
 */
#include "base/url.h"

#include <charconv>
#include <memory>

#include <curl/curl.h>

#include "base/utf8.h"

namespace quillory {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlStringDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// An absent component and a failed lookup both come back as nullopt, so the caller chooses the
// default.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
  // Takes ownership before the copy, so libcurl's string is freed even if building the std::string
  // throws.
  std::unique_ptr<char, CurlStringDeleter> owned(raw);
  return std::string(raw);
}

}  // namespace

std::optional<std::uint16_t> ParsedUrl::effective_port() const {
  if (port) return port;
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

Result<ParsedUrl> parse_url(std::string_view text) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return fail("out of memory");
  // curl_url_set needs a terminating NUL, which a string_view does not promise.
  const std::string owned(text);
  // The flag lets through schemes that libcurl itself cannot transfer.
  if (auto rc = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK) {
    return fail(curl_url_strerror(rc));
  }
  ParsedUrl parsed;
  parsed.scheme = part(url.get(), CURLUPART_SCHEME).value_or("");
  parsed.host = part(url.get(), CURLUPART_HOST).value_or("");
  parsed.path = part(url.get(), CURLUPART_PATH).value_or("/");
  parsed.text = part(url.get(), CURLUPART_URL).value_or(owned);
  if (auto port = part(url.get(), CURLUPART_PORT)) {
    std::uint16_t value = 0;
    auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), value);
    // A value such as 65536 is out of range for the 16-bit type, and the end check refuses
    // trailing characters.
    if (ec != std::errc() || end != port->data() + port->size())
      return fail("Port number was not a decimal number between 0 and 65535");
    parsed.port = value;
  }
  return parsed;
}

bool is_loopback_host(std::string_view host) {
  if (ascii_lower(host) == "localhost" || host == "[::1]") return true;
  // Four decimal parts, the first 127.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  while (!host.empty()) {
    const std::size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || part.size() > 3 || ec != std::errc() || end != part.data() + part.size() || value > 255) {
      return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
    // Refuses a trailing dot: "127.0.0.1." would otherwise leave the loop with four good parts.
    if (host.empty()) return false;
  }
  // Short forms fail here: "127.1" counts only two parts.
  return parts == 4;
}

}  // namespace quillory
