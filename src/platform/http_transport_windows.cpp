#include "platform/http_transport.h"

#include "platform/win32.h"

#include <mstcpip.h>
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

// The request and its values as Windows 8's SDK defines them; MinGW's headers do not carry them yet.
#ifndef SIO_TCP_INITIAL_RTO
#define SIO_TCP_INITIAL_RTO _WSAIOW(IOC_VENDOR, 17)
#endif
struct InitialRtoParameters {
  USHORT rtt;
  UCHAR max_syn_retransmissions;
};
constexpr USHORT kUnspecifiedRtt = static_cast<USHORT>(-1);
constexpr UCHAR kNoSynRetransmissions = static_cast<UCHAR>(-2);

// Windows meets a refused connection with two more attempts before it gives up, some two seconds even on
// this machine's loopback, where a refusal only ever means that nothing listens yet: the engine's
// readiness, asked every 150 ms, would take each refusal for a timeout. So connections to this machine
// are not attempted again; those to other hosts keep the retransmissions a lossy network needs.
int refuse_at_once(void*, curl_socket_t socket, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) {
    InitialRtoParameters parameters{kUnspecifiedRtt, kNoSynRetransmissions};
    DWORD returned = 0;
    // A system that does not know the request (before Windows 8, Wine) keeps its own behaviour.
    ::WSAIoctl(socket, SIO_TCP_INITIAL_RTO, &parameters, sizeof parameters, nullptr, 0, &returned, nullptr, nullptr);
  }
  return CURL_SOCKOPT_OK;
}

}  // namespace

// Windows users set their proxy in the system's settings, not in the environment, so it is read from
// there on every request. Automatic configuration (WPAD, a PAC script) is not followed; only a proxy
// named in the settings is.
std::expected<std::unique_ptr<TransportSettings>, std::string> apply_transport_settings(
    CURL* easy, const ParsedUrl& url, const ClientOptions& options) {
  if (is_loopback_host(url.host)) curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, refuse_at_once);
  if (!options.extra_ca_file.empty()) {
    // Schannel trusts only the file's roots once one is given, not the system's beside them: a
    // development build that names a file talks to its own server only.
    curl_easy_setopt(easy, CURLOPT_CAINFO, options.extra_ca_file.c_str());
  }
  ProxyConfig proxy;
  if (::WinHttpGetIEProxyConfigForCurrentUser(&proxy.config) && proxy.config.lpszProxy != nullptr) {
    const std::string list = platform::win32::to_utf8(proxy.config.lpszProxy);
    if (auto chosen = proxy_for_scheme(list, url.scheme)) {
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
