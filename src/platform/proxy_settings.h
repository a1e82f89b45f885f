#pragma once
// The user's proxy settings as Windows keeps them (Internet Options, or what a proxy auto-configuration
// script answers), turned into what libcurl takes.

#include <optional>
#include <string>
#include <string_view>

namespace quillory::http {

// The proxy for a URL scheme from a proxy list: either "host:port" entries for every scheme (the first is
// taken), or "scheme=host:port" entries, separated by ";" or whitespace. None when the list names none for it.
std::optional<std::string> proxy_for_scheme(std::string_view proxy_list, std::string_view scheme);

// Whether a host goes around the proxy by the bypass list, as Windows reads it: entries separated by ";"
// or whitespace, each a host pattern in which "*" stands for any run of characters, compared without
// regard to case ("*.corp.example", "10.*", "192.168.1.7"); "<local>" takes every name without a dot.
bool bypasses_proxy(std::string_view bypass_list, std::string_view host);

// libcurl's no-proxy list for where a redirect may lead: loopback always, then what of the bypass list
// libcurl can say ("*.corp.example" becomes ".corp.example", "10.*" becomes "10.0.0.0/8"). Patterns with a
// "*" elsewhere and "<local>" have no libcurl form and are left out; the address asked for first is judged
// by bypasses_proxy instead.
std::string no_proxy_list(std::string_view bypass_list);

}  // namespace quillory::http
