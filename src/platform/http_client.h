#pragma once
// A thin HTTP client over libcurl. Every request builds its own handle, so nothing (connections, TLS
// sessions) survives from one request to the next. Only the http and https schemes are spoken, for the
// first request and for every redirect, and a caller may allow https alone.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillory::http {

// Which schemes a request may use, for its first request and for every redirect.
enum class Schemes {
  http_and_https,
  https_only,
  // https, and plain http to 127.0.0.1 only: the test configuration's distribution server.
  https_and_loopback_http,
};

// A transfer slower than this over the whole window fails; off when zero.
struct MinimumSpeed {
  std::uint64_t bytes_per_second = 0;
  std::chrono::seconds window{0};
};

// Every limit is off when zero.
struct ClientOptions {
  // Connecting (TCP and TLS); zero leaves the library's default.
  std::chrono::milliseconds connect_timeout{0};
  // The whole request, from the start to the last body byte.
  std::chrono::milliseconds request_timeout{0};
  // From the start until the response head has arrived (connecting, sending, waiting for the head).
  std::chrono::milliseconds head_timeout{0};
  // From the head until the whole body has been read.
  std::chrono::milliseconds body_timeout{0};
  // How long a single read of the body may wait for bytes.
  std::chrono::milliseconds read_timeout{0};
  // Fewer bytes than this over its window, whether waiting for the head or reading the body: a server
  // that trickles cannot hold the caller for as long as it likes.
  MinimumSpeed minimum_speed;
  // Extra trusted roots (PEM certificates) added to the system's, which stay trusted; empty for none.
  std::string extra_ca_pem;
  Schemes schemes = Schemes::http_and_https;
};

struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // when the server declared one
  // The final response's header fields in the order they came: names in lower case, values without the
  // white space around them.
  std::vector<std::pair<std::string, std::string>> fields;

  // The value of the first field of that name (any case), if there is one.
  std::optional<std::string> field(std::string_view name) const;
};

// Header fields a request sends besides the library's own, each "Name: value".
using RequestFields = std::vector<std::string>;

struct Response {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::string body;
};

// Where a request failed; callers put their own label in front accordingly.
enum class ErrorKind {
  builder,   // the client could not be built
  request,   // before the response head arrived: bad URL, name resolution, connection, TLS, time limit
  redirect,  // following a redirect failed
  body,      // reading the body failed
  decode,    // the body arrived but is not what the caller can read (callers make these)
};

struct Error {
  ErrorKind kind;
  // "error sending request for url (https://…): Could not resolve host: …": the kind's phrase, the URL,
  // then the reason, which users read.
  std::string text;
};

// "{phrase of the kind} for url ({url})", then ": {reason}" when there is one; the URL and the reason
// with their control characters escaped.
Error make_error(ErrorKind kind, std::string_view url, std::string_view reason);

// "404 Not Found": the code and its standard reason phrase, or "<unknown status code>" for a code that
// has none.
std::string status_text(long status);

// A response whose head has arrived and whose body is read piece by piece. Owns the connection; dropping
// it ends the transfer.
class ResponseStream {
 public:
  struct Transfer;

  explicit ResponseStream(std::unique_ptr<Transfer> transfer);
  ResponseStream(ResponseStream&&) noexcept;
  ResponseStream& operator=(ResponseStream&&) noexcept;
  ~ResponseStream();

  const ResponseHead& head() const;

  // Fills the start of `buffer` with the next bytes of the body, waiting for at least one byte; 0 means
  // the body has ended. Waits at most `read_timeout`, and never past the end of `body_timeout`.
  std::expected<std::size_t, Error> read(std::span<std::uint8_t> buffer);

 private:
  std::unique_ptr<Transfer> transfer_;
};

// GET without a body and with no header fields of our own but `fields` (sent again to a redirect's
// target); returns once the response head has arrived.
std::expected<ResponseStream, Error> open(const std::string& url, const ClientOptions& options,
                                          const RequestFields& fields = {});

// Reads the rest of the body.
std::expected<std::string, Error> read_to_end(ResponseStream& stream);

// GET without headers or body of our own; the whole body is collected.
std::expected<Response, Error> get(const std::string& url, const ClientOptions& options);

}  // namespace quillory::http
