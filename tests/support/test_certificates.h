#pragma once
// Certificates made at test time for a local HTTPS server: a root that a client is told to trust through
// the extra-roots setting, and a server certificate for 127.0.0.1 and localhost signed by it.

#include <filesystem>

namespace quillory::testing {

struct TestCertificates {
  std::filesystem::path ca_file;           // PEM of the root
  std::filesystem::path server_cert_file;  // PEM of the server certificate
  std::filesystem::path server_key_file;   // PEM of the server's private key
};

// Writes a fresh root and server certificate into `dir` (created if missing). Throws on failure.
TestCertificates make_test_certificates(const std::filesystem::path& dir);

}  // namespace quillory::testing
