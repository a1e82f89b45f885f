/*
 * Generates two P-256 key pairs and uses them to build a self-signed root and a server certificate
 * signed by that root, then writes PEM files for a test server and its client. make_certificate
 * serves both cases, choosing by whether an issuer is passed. The root has to be complete before
 * the server certificate is made, since its name and key identifier are taken over into it.
 * Failures caught by check surface as runtime_error.
 */
#include "support/test_certificates.h"

#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace quillory::testing {
namespace {

namespace fs = std::filesystem;

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificates: ") + what);
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context tells OpenSSL which certificates to compute from: "hash" is derived from the
  // subject's public key, "keyid" is copied from the issuer. Both therefore need the key set or
  // the issuer finished beforehand.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  check(X509_add_ext(cert, ext, -1) == 1, "add extension");
  // X509_add_ext stores its own copy, so this one still has to be freed here.
  X509_EXTENSION_free(ext);
}

// A null issuer makes a self-signed root: the certificate then acts as its own signer, and key
// signs it. Otherwise issuer and issuer_key must belong together, or the signature will not
// verify.
CertPtr make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                         long serial) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "X509_new");
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starting an hour in the past tolerates clocks that differ slightly; the end lies 30 days
  // ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1,
                             -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (issuer == nullptr) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The server certificate's "keyid" extension needs this identifier on the root.
    add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers every field set above. X509_sign returns the
  // signature's size, hence the test for more than zero.
  check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return cert;
}

// Writes whichever of the two is not null. The key goes out unencrypted, as no cipher is passed,
// so a server can load it without a passphrase.
void write_pem(const fs::path& path, X509* cert, EVP_PKEY* key) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(path.c_str(), "w"), BIO_free);
  check(bio != nullptr, "open output file");
  if (cert != nullptr) check(PEM_write_bio_X509(bio.get(), cert) == 1, "write certificate");
  if (key != nullptr) {
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "write key");
  }
}

}  // namespace

TestCertificates make_test_certificates(const fs::path& dir) {
  fs::create_directories(dir);
  KeyPtr root_key(EVP_EC_gen("P-256"));
  KeyPtr server_key(EVP_EC_gen("P-256"));
  check(root_key && server_key, "key generation");
  // The serials 1 and 2 differ because both certificates carry the same issuer name, and issuer
  // plus serial must identify one certificate.
  CertPtr root = make_certificate(root_key.get(), "Quillory Test Root", nullptr, nullptr, 1);
  CertPtr server = make_certificate(server_key.get(), "127.0.0.1", root.get(), root_key.get(), 2);

  TestCertificates files{dir / "test-root.pem", dir / "server.pem", dir / "server-key.pem"};
  write_pem(files.ca_file, root.get(), nullptr);
  write_pem(files.server_cert_file, server.get(), nullptr);
  write_pem(files.server_key_file, nullptr, server_key.get());
  return files;
}

}  // namespace quillory::testing
