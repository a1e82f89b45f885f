#include "platform/proxy_settings.h"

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
    if (!entry.empty()) found.push_back(entry);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return found;
}

}  // namespace

std::optional<std::string> proxy_for_scheme(std::string_view proxy_list, std::string_view scheme) {
  for (const std::string_view entry : entries(proxy_list)) {
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) return std::string(entry);
    if (entry.substr(0, equals) == scheme && equals + 1 < entry.size()) return std::string(entry.substr(equals + 1));
  }
  return std::nullopt;
}

std::string no_proxy_list(std::string_view bypass_list) {
  std::string list = kNeverProxied;
  for (std::string_view entry : entries(bypass_list)) {
    if (entry == "<local>") continue;
    if (entry.starts_with("*")) entry.remove_prefix(1);
    if (entry.empty()) continue;
    list += ',';
    list += entry;
  }
  return list;
}

}  // namespace quillory::http
