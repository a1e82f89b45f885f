// The program as the end-to-end tests start it: the real entry and assembly, built with settings that
// point at nothing reachable, so that no test ever talks to a real distribution server.

#include "app/application.h"

int main() {
  quillory::run(quillory::BuildSettings{
      .dist_url = QUILLORY_TEST_DIST_URL,
      .website = "quillory.test",
      .public_key_hex = QUILLORY_TEST_PUBLIC_KEY,
      .extra_ca_file = "",
  });
}
