// The program as the end-to-end tests start it: the real entry and assembly, built with settings that
// point at nothing reachable, so that no test ever talks to a real distribution server.

#include <string>
#include <vector>

#include "app/application.h"

int main(int argc, char** argv) {
  quillory::run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), quillory::BuildSettings{
      .dist_url = QUILLORY_TEST_DIST_URL,
      .website = "quillory.test",
      .public_key_hex = QUILLORY_TEST_PUBLIC_KEY,
  });
}
