#pragma once
// A GET to the distribution server whose failures carry the caller's labels, and the rules for reaching
// it, shared by the manifest fetch and the bundle download.

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/http_client.h"

namespace quillory::bundle_manager {

// How the update path reaches the distribution server: https only for the manifest, the bundle and every
// redirect (plain http to 127.0.0.1 only where the test configuration allows it), trusting the build's
// extra roots beside the system's.
struct DistributionAccess {
  std::string extra_ca_pem;
  bool loopback_http = false;
};

// A trickle below this fails the manifest fetch or the download, instead of holding the start-up run.
inline constexpr http::MinimumSpeed kMinimumSpeed{1024, std::chrono::seconds(30)};

// The client options for a request to the distribution server; the caller adds its limits.
http::ClientOptions distribution_options(const DistributionAccess& access);

// Opens the response and accepts only a 2xx status. Failures: the client's own text when it cannot be
// built; "{send_label}: {client text}" when the request fails; "{status_label} {code} {phrase}" otherwise.
Result<http::ResponseStream> open_successful(const std::string& url, const http::ClientOptions& options,
                                             std::string_view send_label, std::string_view status_label,
                                             const http::RequestFields& fields = {});

}  // namespace quillory::bundle_manager
