/*
 * Makes, checks and reuses a small certificate chain for a local HTTPS server.
 * ensure_tls_certificates first runs the check on the folder's three files and, if it fails for
 * whatever reason, makes all three anew. Making happens in memory first: two keys, then the root,
 * then the server certificate signed with the root's key, and only then are files touched. The
 * root's key is gone when make_tls_certificates returns, so a server certificate can't be renewed
 * on its own.
 */
#include "bundle_tool/tls_certificates.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "base/openssl_error.h"
#include "base/system_error.h"
#include "base/utf8.h"
#include "bundle_tool/private_file.h"
#include "platform/atomic_file.h"

namespace quillory::bundle_tool {
namespace {

namespace fs = std::filesystem;

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// OpenSSL's text form of a subjectAltName. The address needs an IP entry, because clients match
// addresses against those and not against DNS names; check_tls_certificates looks for it too.
constexpr std::string_view kServerNames = "IP:127.0.0.1,DNS:localhost";

// Functions that return a Result pass on this Status's error() text.
Status openssl_failed(std::string_view step) { return fail(fmt::format("{}: {}", step, openssl_reason())); }

Status add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are what the computed values are drawn from: "hash" is taken from the
  // subject's public key, and "keyid" is copied from the issuer's subject key identifier. So the
  // certificate's key must be set before this runs, and the root must already carry its identifier
  // when a server certificate is made.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (extension == nullptr) return openssl_failed("certificate extension");
  const bool added = X509_add_ext(cert, extension, -1) == 1;
  // X509_add_ext stores a copy, so this one is freed whether or not adding worked.
  X509_EXTENSION_free(extension);
  if (!added) return openssl_failed("certificate extension");
  return {};
}

// A root when `issuer` is null (self-signed, may sign others), otherwise a server certificate for the
// loopback names signed by the issuer.
Result<CertPtr> make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key,
                                 long serial, std::chrono::seconds validity) {
  CertPtr cert(X509_new(), X509_free);
  if (!cert) return fail(openssl_failed("X509_new").error());
  // Versions count from zero: 2 means X.509 v3, the first version that has extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // An hour of slack for clocks that disagree a little.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // Counted from now, not from the start date: 90 days gives 7,776,000 seconds, and the whole span
  // is an hour longer.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(validity.count()));
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A root is its own issuer. Its subject name therefore has to be filled in before it is copied
  // as the issuer name below.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

  const std::pair<int, std::string> root_extensions[] = {
      {NID_basic_constraints, "critical,CA:TRUE"},
      {NID_key_usage, "critical,keyCertSign,cRLSign"},
      {NID_subject_key_identifier, "hash"},
  };
  // The server certificate may not sign others, and it is limited to server authentication for the
  // names above.
  const std::pair<int, std::string> server_extensions[] = {
      {NID_basic_constraints, "critical,CA:FALSE"},
      {NID_key_usage, "critical,digitalSignature"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_subject_alt_name, std::string(kServerNames)},
      {NID_authority_key_identifier, "keyid"},
  };
  using Extensions = std::span<const std::pair<int, std::string>>;
  for (const auto& [nid, value] : issuer == nullptr ? Extensions(root_extensions) : Extensions(server_extensions)) {
    if (auto added = add_extension(cert.get(), signer, nid, value.c_str()); !added) return fail(added.error());
  }
  // The signature covers everything set so far, so signing comes last; a later change would make
  // it invalid. Without an issuer key the certificate is signed with its own key.
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) <= 0) {
    return fail(openssl_failed("sign certificate").error());
  }
  return cert;
}

// Copies a memory BIO's content, which is gone once the caller's BIO is freed.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::string certificate_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), cert);
  return bio_text(bio.get());
}

std::string private_key_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return bio_text(bio.get());
}

// Unlike the private key, certificates may replace an earlier file.
Status write_public_file(const fs::path& file, const std::string& text) {
  if (auto written = platform::replace_file_atomically(file, text); !written) {
    return fail(fmt::format("cannot write {}: {}", display_path(file), written.error()));
  }
  return {};
}

Result<Bio> open_for_reading(const fs::path& file) {
  Bio bio(BIO_new_file(file.c_str(), "r"), BIO_free);
  if (!bio) return fail(fmt::format("cannot read {}: {}", display_path(file), openssl_reason()));
  return bio;
}

Result<CertPtr> read_certificate(const fs::path& file) {
  auto bio = open_for_reading(file);
  if (!bio) return fail(bio.error());
  CertPtr cert(PEM_read_bio_X509(bio->get(), nullptr, nullptr, nullptr), X509_free);
  if (!cert) return fail(fmt::format("{} holds no PEM certificate: {}", display_path(file), openssl_reason()));
  return cert;
}

Result<KeyPtr> read_private_key(const fs::path& file) {
  auto bio = open_for_reading(file);
  if (!bio) return fail(bio.error());
  KeyPtr key(PEM_read_bio_PrivateKey(bio->get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!key) return fail(fmt::format("{} holds no PEM private key: {}", display_path(file), openssl_reason()));
  return key;
}

// Valid now and still at `moment`.
bool valid_until(X509* cert, std::time_t moment) {
  // Both comparisons give 0 for a date that can't be read, so the strict signs reject such a
  // certificate. One that ends exactly at `moment` is rejected as well.
  return X509_cmp_current_time(X509_get0_notBefore(cert)) < 0 && X509_cmp_time(X509_get0_notAfter(cert), &moment) > 0;
}

}  // namespace

// The order follows the fields of TlsFiles: root, server certificate, server key.
TlsFiles tls_files_in(const fs::path& dir) { return {dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"}; }

Result<TlsFiles> make_tls_certificates(const fs::path& dir, std::chrono::seconds validity) {
  std::error_code ec;
  // True only when the folder was created here, so a folder that already existed keeps its
  // permissions. False with no error means it was there.
  if (fs::create_directories(dir, ec)) {
    // It will hold a private key.
    ::chmod(dir.c_str(), 0700);
  } else if (ec) {
    return fail(fmt::format("cannot create {}: {}", display_path(dir), system_error_text(ec)));
  }

  KeyPtr root_key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  KeyPtr server_key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!root_key || !server_key) return fail(openssl_failed("make TLS key").error());
  auto root = make_certificate(root_key.get(), "Quillory Development Root", nullptr, nullptr, 1, validity);
  if (!root) return fail(root.error());
  auto server = make_certificate(server_key.get(), "127.0.0.1", root->get(), root_key.get(), 2, validity);
  if (!server) return fail(server.error());

  // The root goes last: until it is written, what lies in the folder does not fit together and is made
  // again on the next use.
  const TlsFiles files = tls_files_in(dir);
  // write_new_private_file refuses an existing file, so the old key has to go first. Removing a
  // file that isn't there is no error.
  fs::remove(files.server_key_file, ec);
  if (ec) return fail(fmt::format("cannot replace {}: {}", display_path(files.server_key_file), system_error_text(ec)));
  if (auto written = write_new_private_file(files.server_key_file, private_key_pem(server_key.get())); !written) {
    return fail(written.error());
  }
  if (auto written = write_public_file(files.server_cert_file, certificate_pem(server->get())); !written) {
    return fail(written.error());
  }
  if (auto written = write_public_file(files.ca_file, certificate_pem(root->get())); !written) {
    return fail(written.error());
  }
  return files;
}

// Reads all three files before comparing them, then stops at the first condition that fails: key
// and certificate match, root signed it, address, dates.
Status check_tls_certificates(const TlsFiles& files, std::chrono::system_clock::time_point needed_until) {
  auto root = read_certificate(files.ca_file);
  if (!root) return fail(root.error());
  auto server = read_certificate(files.server_cert_file);
  if (!server) return fail(server.error());
  auto key = read_private_key(files.server_key_file);
  if (!key) return fail(key.error());

  if (X509_check_private_key(server->get(), key->get()) != 1) {
    // A failed comparison can leave entries in OpenSSL's error queue, which would otherwise turn
    // up as the reason for some later, unrelated failure.
    ERR_clear_error();
    return fail(fmt::format("{} does not belong to {}", display_path(files.server_key_file),
                            display_path(files.server_cert_file)));
  }
  EVP_PKEY* root_public = X509_get0_pubkey(root->get());
  // The order matters: the null test guards the call after it. X509_verify looks only at the
  // signature, so dates and address are checked separately below.
  if (X509_check_ca(root->get()) < 1 || root_public == nullptr || X509_verify(server->get(), root_public) != 1) {
    ERR_clear_error();
    return fail(
        fmt::format("{} is not signed by {}", display_path(files.server_cert_file), display_path(files.ca_file)));
  }
  if (X509_check_ip_asc(server->get(), "127.0.0.1", 0) != 1) {
    return fail(fmt::format("{} is not made for 127.0.0.1", display_path(files.server_cert_file)));
  }
  const std::time_t moment = std::chrono::system_clock::to_time_t(needed_until);
  // The root's dates count as much as the server's, since a client needs both to be valid.
  for (const auto& [cert, file] :
       {std::pair{root->get(), files.ca_file}, std::pair{server->get(), files.server_cert_file}}) {
    if (!valid_until(cert, moment)) return fail(fmt::format("{} expires too soon", display_path(file)));
  }
  return {};
}

Result<TlsCertificates> ensure_tls_certificates(const fs::path& dir) {
  const TlsFiles files = tls_files_in(dir);
  // With the default 90 days, certificates are reused for about 83 days; after that they no longer
  // last another week and are replaced. The reason for a failed check is dropped, as making new
  // ones is the answer to all of them.
  if (check_tls_certificates(files, std::chrono::system_clock::now() + std::chrono::days(7))) {
    return TlsCertificates{files, false};
  }
  auto made = make_tls_certificates(dir);
  if (!made) return fail(made.error());
  // `true` tells the caller that the root is new too, so clients need the new ca.pem.
  return TlsCertificates{*made, true};
}

}  // namespace quillory::bundle_tool
