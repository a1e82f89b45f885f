#include "support/test_certificates.h"

#include <stdexcept>

namespace quillory::testing {

TestCertificates make_test_certificates(const std::filesystem::path& dir) {
  auto made = bundle_tool::make_tls_certificates(dir);
  if (!made) throw std::runtime_error("test certificates: " + made.error());
  return *made;
}

}  // namespace quillory::testing
