#include "platform/http_transport.h"

#include "platform/win32.h"

#include <mstcpip.h>
#include <wincrypt.h>

#include <string>

#include "platform/proxy_settings.h"
#include "platform/system_proxy.h"

namespace quillory::http {
namespace {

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

// Schannel checks a server against the roots it is handed instead of the system's once any are handed,
// so the system's own roots go into the same list as the extra ones: those are added, none is lost.
std::expected<std::string, std::string> system_roots_and(const std::string& extra_pem) {
  HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
  if (store == nullptr) {
    return std::unexpected("cannot open the system's root certificates: " + platform::win32::last_error_text());
  }
  std::string pem;
  for (PCCERT_CONTEXT cert = ::CertEnumCertificatesInStore(store, nullptr); cert != nullptr;
       cert = ::CertEnumCertificatesInStore(store, cert)) {
    DWORD size = 0;
    if (!::CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, CRYPT_STRING_BASE64HEADER, nullptr, &size)) {
      continue;
    }
    std::string block(size, '\0');
    if (::CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, CRYPT_STRING_BASE64HEADER, block.data(),
                               &size)) {
      block.resize(size);
      pem += block;
    }
  }
  ::CertCloseStore(store, 0);
  return pem + extra_pem;
}

}  // namespace

// Windows users set their proxy in the system's settings, not in the environment, so it is read from
// there for every request to another machine, automatic configuration included.
std::expected<std::unique_ptr<TransportSettings>, std::string> apply_transport_settings(CURL* easy,
                                                                                        const ParsedUrl& url,
                                                                                        const ClientOptions& options) {
  if (is_loopback_host(url.host)) curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, refuse_at_once);
  // Schannel fails a request whose certificate's revocation cannot be checked: offline networks and
  // inspecting proxies that block the revocation servers would never see an update. A revoked certificate
  // is still refused; bundles are signed, so this softens only the second line of defence.
  curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  if (!options.extra_ca_pem.empty()) {
    auto roots = system_roots_and(options.extra_ca_pem);
    if (!roots) return std::unexpected(roots.error());
    curl_blob blob{roots->data(), roots->size(), CURL_BLOB_COPY};
    if (const CURLcode rc = curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob); rc != CURLE_OK) {
      return std::unexpected(std::string("extra CA roots unsupported: ") + curl_easy_strerror(rc));
    }
  }
  if (!is_loopback_host(url.host)) {
    if (const auto proxy = choose_proxy(url, user_proxy_settings())) {
      curl_easy_setopt(easy, CURLOPT_PROXY, proxy->proxy.c_str());
      curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy_list(proxy->bypass).c_str());
      // Proxies on managed networks ask for the user's Windows login (NTLM or Kerberos); with an empty
      // name and password, libcurl offers the logged-on user's through SSPI, as the system's own programs do.
      curl_easy_setopt(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
      curl_easy_setopt(easy, CURLOPT_PROXYUSERPWD, ":");
    }
  }
  // libcurl copies the texts and the roots; nothing of ours needs to outlive the call.
  return nullptr;
}

}  // namespace quillory::http
