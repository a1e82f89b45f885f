#pragma once
// A real HTTP GET for the pages the stand-in loads from the network (only loopback http: addresses: the
// tests' engine), without following redirects: the webview raises NavigationStarting for each one itself.

#include <optional>
#include <string>

namespace quillory::standin {

struct Fetched {
  int status = 0;  // 0: no answer at all
  std::string content_type;
  std::string location;  // of a redirect
  std::string body;      // its first 256 KiB
};

// `cookie`: the Cookie header's value; empty sends none.
Fetched fetch(const std::wstring& uri, const std::string& cookie);

}  // namespace quillory::standin
