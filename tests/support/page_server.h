#pragma once
// A plain HTTP server on 127.0.0.1 serving fixed pages, on its own thread, for webviews in tests to load.

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillory::testing {

class PageServer {
 public:
  // Port 0 takes any free port; a fixed port is retried for a while when another process holds it.
  explicit PageServer(int port = 0);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path = "/") const;
  void page(const std::string& path, std::string html);

  struct Reply {
    int status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  void reply(const std::string& path, Reply reply);

  struct State;

 private:
  std::unique_ptr<State> state_;
  int port_ = 0;
};

}  // namespace quillory::testing
