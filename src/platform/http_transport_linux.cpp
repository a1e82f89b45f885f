#include "platform/http_transport.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <vector>

#include <fmt/format.h>

#include "base/openssl_error.h"

namespace quillory::http {
namespace {

struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Reads every certificate of the embedded PEM text. Text without certificates, or with a damaged one, is
// an error: a development build that names roots expects them to matter.
std::expected<std::vector<X509Ptr>, std::string> load_certificates(const std::string& pem) {
  ERR_clear_error();
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return std::unexpected(fmt::format("cannot read the extra CA roots: {}", openssl_reason("out of memory")));
  std::vector<X509Ptr> certs;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) certs.emplace_back(cert);
  // Reading stops with "no start line" at the end of the text; only a damaged block is an error.
  const unsigned long last = ERR_peek_last_error();
  if (last != 0 && !(ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE)) {
    return std::unexpected(fmt::format("cannot read the extra CA roots: {}", openssl_reason("no certificate found")));
  }
  ERR_clear_error();
  if (certs.empty()) return std::unexpected(std::string("the extra CA roots hold no certificate"));
  return certs;
}

struct ExtraRoots : TransportSettings {
  std::vector<X509Ptr> certificates;
};

CURLcode add_extra_roots(CURL*, void* ssl_ctx, void* user) {
  auto* roots = static_cast<ExtraRoots*>(user);
  // The context's store already holds the system roots; ours are added beside them.
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (const auto& cert : roots->certificates) {
    if (X509_STORE_add_cert(store, cert.get()) != 1) {
      ERR_clear_error();
      return CURLE_SSL_CACERT_BADFILE;
    }
  }
  return CURLE_OK;
}

}  // namespace

// The proxy comes from the user's environment, which libcurl reads itself.
std::expected<std::unique_ptr<TransportSettings>, std::string> apply_transport_settings(CURL* easy, const ParsedUrl&,
                                                                                        const ClientOptions& options) {
  if (options.extra_ca_pem.empty()) return nullptr;
  auto certificates = load_certificates(options.extra_ca_pem);
  if (!certificates) return std::unexpected(certificates.error());
  auto roots = std::make_unique<ExtraRoots>();
  roots->certificates = std::move(*certificates);
  // A shared, cached store would carry our roots into other transfers.
  curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, roots.get());
  if (const CURLcode rc = curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, add_extra_roots); rc != CURLE_OK) {
    return std::unexpected(fmt::format("extra CA roots unsupported: {}", curl_easy_strerror(rc)));
  }
  return roots;
}

}  // namespace quillory::http
