#include "platform/http_transport.h"

#include "platform/win32.h"

#include <winhttp.h>

#include "platform/proxy_settings.h"

namespace quillory::http {
namespace {

struct ProxyConfig {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  ProxyConfig() = default;
  ProxyConfig(const ProxyConfig&) = delete;
  ProxyConfig& operator=(const ProxyConfig&) = delete;
  ~ProxyConfig() {
    ::GlobalFree(config.lpszAutoConfigUrl);
    ::GlobalFree(config.lpszProxy);
    ::GlobalFree(config.lpszProxyBypass);
  }
};

}  // namespace

// Windows users set their proxy in the system's settings, not in the environment, so it is read from
// there on every request. Automatic configuration (WPAD, a PAC script) is not followed; only a proxy
// named in the settings is.
std::expected<std::unique_ptr<TransportSettings>, std::string> apply_transport_settings(
    CURL* easy, std::string_view scheme, const ClientOptions& options) {
  if (!options.extra_ca_file.empty()) {
    // Schannel trusts only the file's roots once one is given, not the system's beside them: a
    // development build that names a file talks to its own server only.
    curl_easy_setopt(easy, CURLOPT_CAINFO, options.extra_ca_file.c_str());
  }
  ProxyConfig proxy;
  if (::WinHttpGetIEProxyConfigForCurrentUser(&proxy.config) && proxy.config.lpszProxy != nullptr) {
    const std::string list = platform::win32::to_utf8(proxy.config.lpszProxy);
    if (auto chosen = proxy_for_scheme(list, scheme)) {
      curl_easy_setopt(easy, CURLOPT_PROXY, chosen->c_str());
      const std::string bypass =
          proxy.config.lpszProxyBypass != nullptr ? platform::win32::to_utf8(proxy.config.lpszProxyBypass) : "";
      curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy_list(bypass).c_str());
    }
  }
  // libcurl copies the texts; nothing of ours needs to outlive the call.
  return nullptr;
}

}  // namespace quillory::http
