#pragma once
// An in-process bundle distribution server on 127.0.0.1 for tests: serves manifests and archives over
// HTTP, or over HTTPS with a root made at test time. Replies can be slow, stall, or leave out their
// length, to drive a client's limits. It ignores Range: every answer is the whole reply.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/test_certificates.h"

namespace quillory::testing {

struct Reply {
  int status = 200;
  std::string body;
  // false: the body goes out chunked, without a Content-Length.
  bool declare_length = true;
  // Wait this long before answering at all, so the head is late.
  std::chrono::milliseconds head_delay{0};
  // Send this many body bytes, then nothing more until the server is destroyed.
  std::optional<std::size_t> stall_after;
  // For a redirect: the Location header.
  std::string location;
};

class DistServer {
 public:
  enum class Transport { http, https };

  explicit DistServer(Transport transport = Transport::http);
  ~DistServer();
  DistServer(const DistServer&) = delete;
  DistServer& operator=(const DistServer&) = delete;

  // "http://127.0.0.1:{port}" or "https://127.0.0.1:{port}".
  std::string base_url() const;
  std::string url(std::string_view path) const;

  // The certificates of an https server (the root is what a client must trust); none for http.
  const std::optional<TestCertificates>& certificates() const;

  // Answers GET requests for `path` (other paths get 404) with the reply; replaces an earlier one.
  void serve(const std::string& path, Reply reply);

  // How many requests for `path` have arrived.
  std::size_t requests(const std::string& path) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A port on 127.0.0.1 on which nothing listens (it was free a moment ago).
std::uint16_t closed_local_port();

}  // namespace quillory::testing
