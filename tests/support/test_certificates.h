#pragma once
// Certificates made at test time for a local HTTPS server, by the same code as the development
// distribution server's: a root that a client is told to trust through the extra-roots setting, and a
// server certificate for 127.0.0.1 and localhost signed by it.

#include <filesystem>

#include "bundle_tool/tls_certificates.h"

namespace quillory::testing {

using TestCertificates = bundle_tool::TlsFiles;

// Writes a fresh root and server certificate into `dir` (created if missing). Throws on failure.
TestCertificates make_test_certificates(const std::filesystem::path& dir);

}  // namespace quillory::testing
