/*
 * Performs a blocking GET through libcurl and hands back the status, the declared length and the
 * whole body held in memory. Each call makes its own easy handle and a transfer record on the
 * stack; while the transfer runs, libcurl's callbacks fill that record. Afterwards the result code
 * decides between a response and an error, and the record's head flag helps to tell which stage
 * failed.
 */
#include "platform/http_client.h"

#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

namespace quillory::http {
namespace {

// Concurrent first requests wait here until the one global initialisation has finished, so it must
// run before a handle is created.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

std::string_view kind_phrase(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::builder: return "builder error";
    case ErrorKind::request: return "error sending request";
    case ErrorKind::redirect: return "error following redirect";
    case ErrorKind::body: return "request or response body error";
  }
  return "error sending request";
}

Error make_error(ErrorKind kind, const std::string& url, std::string_view reason) {
  std::string text = fmt::format("{} for url ({})", kind_phrase(kind), url);
  if (!reason.empty()) text += fmt::format(": {}", reason);
  return Error{kind, std::move(text)};
}

struct Transfer {
  std::string body;
  bool head_complete = false;
};

// Libcurl delivers the body in pieces, so each is appended. Returning any count other than the
// bytes offered would make libcurl abort the transfer with a write error.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  transfer->head_complete = true;
  transfer->body.append(data, size * count);
  return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  // The blank line ends a response head (there may be several with redirects or 1xx answers).
  const std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") transfer->head_complete = true;
  return size * count;
}

}  // namespace

std::expected<Response, Error> get(const std::string& url, const ClientOptions& options) {
  init_curl_once();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(Error{ErrorKind::builder, "builder error: could not create a libcurl handle"});

  Transfer transfer;
  char curl_error[CURL_ERROR_SIZE] = {};
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, curl_error);
  // Keeps libcurl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  if (options.connect_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  }
  if (options.request_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.request_timeout.count()));
  }
  if (!options.extra_ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, options.extra_ca_file.c_str());
  }

  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    // Libcurl may leave the buffer empty on failure; the generic text for the code then stands in.
    const std::string reason = curl_error[0] != '\0' ? curl_error : curl_easy_strerror(rc);
    ErrorKind kind = transfer.head_complete ? ErrorKind::body : ErrorKind::request;
    // Checked after the head flag because a redirect's own head has already set it: an eleventh
    // redirect would otherwise be reported as a body error.
    if (rc == CURLE_TOO_MANY_REDIRECTS || rc == CURLE_UNSUPPORTED_PROTOCOL) {
      kind = ErrorKind::redirect;
    }
    return std::unexpected(make_error(kind, url, reason));
  }

  // An HTTP error status such as 404 also gets here, as a response with its body; callers must
  // check the status themselves.
  Response response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  // Libcurl reports -1 when the length is unknown, which leaves the field empty; a declared 0 is
  // kept.
  curl_off_t length = -1;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    response.content_length = static_cast<std::uint64_t>(length);
  }
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace quillory::http
