// The program as the end-to-end and stress tests start it: the real entry and assembly, pointed at a
// test's own distribution server (QUILLORY_TEST_DIST_URL) and signing key (QUILLORY_TEST_PUBLIC_KEY), and
// otherwise at a closed local port, so that no test ever talks to a real distribution server. On Windows the
// notice that no window can be opened goes to standard error instead of a message box that waits for a
// person; with QUILLORY_TEST_NOTICE_HOLD set, it is held, as a person reading it would, until the file
// that variable names exists (a minute at most).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"

int main(int argc, char** argv) {
  quillory::UserNotices notices;
#ifdef _WIN32
  notices.tell_user = [](const std::string& title, const std::string& text) {
    std::fprintf(stderr, "notice to the user: %s: %s\n", title.c_str(), text.c_str());
    std::fflush(stderr);
    if (const char* hold = std::getenv("QUILLORY_TEST_NOTICE_HOLD")) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
      while (!std::filesystem::exists(hold) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  };
#endif
  const char* dist_url = std::getenv("QUILLORY_TEST_DIST_URL");
  const char* public_key = std::getenv("QUILLORY_TEST_PUBLIC_KEY");
  quillory::run(
      std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc),
      quillory::BuildSettings{
          .dist_url = dist_url != nullptr ? dist_url : "http://127.0.0.1:1",
          .website = "quillory.test",
          // RFC 8032's first test key: a valid key whose private half signs nothing of ours.
          .public_key_hex =
              public_key != nullptr ? public_key : "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
          // The test distribution servers are plain http on 127.0.0.1 (under Wine too, whose TLS cannot
          // check certificates); this test build alone allows that.
          .loopback_http = true,
      },
      notices);
}
