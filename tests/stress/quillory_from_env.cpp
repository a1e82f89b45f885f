// The program as the stress tests start it: the real entry and assembly, pointed at a test's own
// distribution server (QUILLORY_TEST_DIST_URL) and signing key (QUILLORY_TEST_PUBLIC_KEY).

#include <cstdlib>
#include <string>
#include <vector>

#include "app/application.h"

int main(int argc, char** argv) {
  const char* dist_url = std::getenv("QUILLORY_TEST_DIST_URL");
  const char* public_key = std::getenv("QUILLORY_TEST_PUBLIC_KEY");
  quillory::run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), quillory::BuildSettings{
      .dist_url = dist_url != nullptr ? dist_url : "http://127.0.0.1:1",
      .website = "quillory.test",
      .public_key_hex = public_key != nullptr ? public_key : "",
      .extra_ca_file = "",
  });
}
