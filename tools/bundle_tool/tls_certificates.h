#pragma once
// Certificates for a local HTTPS distribution server: a root that a development build trusts through its
// extra-roots setting, and a server certificate for 127.0.0.1 and localhost signed by that root.
//
// The root's private key is never written anywhere. Whoever trusts the root then trusts only the one
// server certificate made with it; when that certificate must be renewed, a new root comes with it.

#include <chrono>
#include <filesystem>

#include "base/result.h"

namespace quillory::bundle_tool {

struct TlsFiles {
  std::filesystem::path ca_file;           // the root, the one file a client trusts
  std::filesystem::path server_cert_file;  // the server certificate
  std::filesystem::path server_key_file;   // its private key, readable by its owner only
};

// Where the certificates of a folder live: ca.pem, server.pem and server-key.pem.
TlsFiles tls_files_in(const std::filesystem::path& dir);

// Makes a new root and server certificate in `dir` (created if missing, readable by its owner only),
// replacing any that are there. They are valid from an hour ago for `validity`.
Result<TlsFiles> make_tls_certificates(const std::filesystem::path& dir,
                                       std::chrono::seconds validity = std::chrono::days(90));

// Nothing when the three files can serve 127.0.0.1 until `needed_until`: readable, the key belongs to
// the server certificate, the root signed it, and both are still valid then. Otherwise why not.
Status check_tls_certificates(const TlsFiles& files, std::chrono::system_clock::time_point needed_until);

struct TlsCertificates {
  TlsFiles files;
  bool made = false;  // false when usable certificates were found and reused
};

// The certificates in `dir`, made on first use and made again when the ones there cannot serve for
// another week.
Result<TlsCertificates> ensure_tls_certificates(const std::filesystem::path& dir);

}  // namespace quillory::bundle_tool
