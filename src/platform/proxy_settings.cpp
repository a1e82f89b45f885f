/*
 * Interprets the text of a proxy list and a bypass list. Both are split by the same helper, so
 * they accept the same separators. A bypass entry is used in two ways: bypasses_proxy() matches it
 * against a host directly, wildcards included, while no_proxy_list() rewrites it in a plainer form
 * without wildcards and drops what has no such form. The second can therefore cover fewer hosts
 * than the first.
 */
#include "platform/proxy_settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "platform/http_transport_names.h"

namespace quillory::http {
namespace {

std::vector<std::string_view> entries(std::string_view list) {
  std::vector<std::string_view> found;
  std::size_t start = 0;
  while (start < list.size()) {
    const std::size_t end = list.find_first_of("; \t\r\n", start);
    const std::string_view entry = list.substr(start, end == std::string_view::npos ? end : end - start);
    // Separators in a row, as in "a; b", leave empty pieces between them, which are skipped.
    if (!entry.empty()) found.push_back(entry);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return found;
}

bool same_letter(char a, char b) {
  // The casts matter: std::tolower() is undefined for a negative value other than EOF, which a
  // plain char can hold.
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// "*" matches any run of characters, every other character itself in either case. Iterative, with one
// point to come back to: the last "*" seen.
bool matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && same_letter(pattern[p], text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last "*" takes one more character and the rest is tried again. With
      // "*ab" and "aab", the first try fails at the second "a"; the retry from there matches "ab".
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// "10.*", "172.16.*" and "192.168.1.*" as address blocks; nothing for any other pattern.
std::optional<std::string> ipv4_block(std::string_view pattern) {
  if (!pattern.ends_with(".*")) return std::nullopt;
  const std::string_view prefix = pattern.substr(0, pattern.size() - 2);
  std::vector<int> octets;
  std::size_t start = 0;
  // The "<=" lets an empty last part be seen and refused: "10..*" leaves "10.", whose second part
  // has no digits.
  while (start <= prefix.size()) {
    const std::size_t dot = std::min(prefix.find('.', start), prefix.size());
    int octet = -1;
    const auto [end, ec] = std::from_chars(prefix.data() + start, prefix.data() + dot, octet);
    if (ec != std::errc{} || end != prefix.data() + dot || octet < 0 || octet > 255) return std::nullopt;
    octets.push_back(octet);
    start = dot + 1;
  }
  if (octets.empty() || octets.size() > 3) return std::nullopt;
  const std::size_t known = octets.size();
  octets.resize(4, 0);
  return fmt::format("{}.{}.{}.{}/{}", octets[0], octets[1], octets[2], octets[3], known * 8);
}

}  // namespace

std::optional<std::string> proxy_for_scheme(std::string_view proxy_list, std::string_view scheme) {
  for (const std::string_view entry : entries(proxy_list)) {
    const std::size_t equals = entry.find('=');
    // An entry without "=" serves every scheme, and the first fit wins. For "http=a:80;b:90",
    // "http" gets "a:80" and "https" gets "b:90"; with the order reversed, both get "b:90".
    if (equals == std::string_view::npos) return std::string(entry);
    if (entry.substr(0, equals) == scheme && equals + 1 < entry.size()) return std::string(entry.substr(equals + 1));
  }
  return std::nullopt;
}

bool bypasses_proxy(std::string_view bypass_list, std::string_view host) {
  // Addresses come bracketed from the URL parser; the list names them bare.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return std::ranges::any_of(entries(bypass_list), [host](std::string_view entry) {
    // Stands for names without a dot; the colon test keeps bare IPv6 addresses out.
    if (entry == "<local>") return host.find_first_of(".:") == std::string_view::npos;
    return matches(entry, host);
  });
}

std::string no_proxy_list(std::string_view bypass_list) {
  std::string list = kNeverProxied;
  for (std::string_view entry : entries(bypass_list)) {
    std::string said;
    // Address blocks are tried first. Otherwise "*.lan" becomes ".lan" and an entry without "*"
    // stays as it is; "<local>" and patterns such as "a*b" leave `said` empty and are skipped.
    if (auto block = ipv4_block(entry)) {
      said = *block;
    } else if (entry.starts_with("*.") && entry.find('*', 1) == std::string_view::npos) {
      said = entry.substr(1);
    } else if (entry.find('*') == std::string_view::npos && entry != "<local>") {
      said = entry;
    }
    if (said.empty()) continue;
    list += ',';
    list += said;
  }
  return list;
}

}  // namespace quillory::http
