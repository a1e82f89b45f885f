/*
 * Turns the access rules into client options and opens one GET, handing the stream on only once
 * its head shows a 2xx status. Any other ending becomes an error text, and the stream is dropped
 * with its body unread.
 */
#include "bundle_manager/distribution_request.h"

#include <fmt/format.h>

namespace quillory::bundle_manager {

http::ClientOptions distribution_options(const DistributionAccess& access) {
  http::ClientOptions options;
  options.extra_ca_pem = access.extra_ca_pem;
  options.schemes = access.loopback_http ? http::Schemes::https_and_loopback_http : http::Schemes::https_only;
  return options;
}

Result<http::ResponseStream> open_successful(const std::string& url, const http::ClientOptions& options,
                                             std::string_view send_label, std::string_view status_label,
                                             const http::RequestFields& fields) {
  auto response = http::open(url, options, fields);
  if (!response) {
    if (response.error().kind == http::ErrorKind::builder) return fail(response.error().text);
    return fail(fmt::format("{}: {}", send_label, response.error().text));
  }
  const long status = response->head().status;
  // The whole 2xx range passes, not just 200: a 206 must get through, because download_bundle
  // judges partial answers itself.
  if (status < 200 || status > 299) return fail(fmt::format("{} {}", status_label, http::status_text(status)));
  return std::move(*response);
}

}  // namespace quillory::bundle_manager
