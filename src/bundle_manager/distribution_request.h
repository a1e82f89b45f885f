#pragma once
// A GET to the distribution server whose failures carry the caller's labels, shared by the manifest fetch
// and the bundle download.

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/http_client.h"

namespace quillory::bundle_manager {

// Opens the response and accepts only a 2xx status. Failures: the client's own text when it cannot be
// built; "{send_label}: {client text}" when the request fails; "{status_label} {code} {phrase}" otherwise.
Result<http::ResponseStream> open_successful(const std::string& url, const http::ClientOptions& options,
                                             std::string_view send_label, std::string_view status_label);

}  // namespace quillory::bundle_manager
