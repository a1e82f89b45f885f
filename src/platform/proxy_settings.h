#pragma once
// The user's proxy settings as Windows keeps them (Internet Options), turned into what libcurl takes.

#include <optional>
#include <string>
#include <string_view>

namespace quillory::http {

// The proxy for a URL scheme from a proxy list: either one "host:port" for every scheme, or
// "scheme=host:port" entries separated by ";" or whitespace. None when the list names none for it.
std::optional<std::string> proxy_for_scheme(std::string_view proxy_list, std::string_view scheme);

// libcurl's no-proxy list: loopback always, then the bypass list's host names ("*.corp.example" becomes
// ".corp.example"). "<local>" (names without a dot) has no libcurl form and is left out.
std::string no_proxy_list(std::string_view bypass_list);

}  // namespace quillory::http
