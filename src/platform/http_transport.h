#pragma once
// The platform's part of every HTTP request: extra trusted roots for a development build, and on Windows
// the user's proxy settings. Used by the HTTP client only.

#include <curl/curl.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/url.h"
#include "platform/http_client.h"
#include "platform/http_transport_names.h"

namespace quillory::http {

// What a transfer must keep while it runs.
class TransportSettings {
 public:
  virtual ~TransportSettings() = default;
};

// Sets the options on the handle for a request to `url`; the error is the reason alone.
std::expected<std::unique_ptr<TransportSettings>, std::string> apply_transport_settings(CURL* easy,
                                                                                        const ParsedUrl& url,
                                                                                        const ClientOptions& options);

}  // namespace quillory::http
