#pragma once
// A thin HTTP client over libcurl. Every request builds its own handle, so nothing (connections, TLS
// sessions) survives from one request to the next. Only the http and https schemes are spoken, for the
// first request and for every redirect.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillory::http {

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
  // Extra trusted roots (one PEM file) added to the system's, which stay trusted; empty for none.
  std::string extra_ca_file;
};

struct ResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // when the server declared one
};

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

// "{phrase of the kind} for url ({url})", then ": {reason}" when there is one.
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

// GET without headers or body of our own; returns once the response head has arrived.
std::expected<ResponseStream, Error> open(const std::string& url, const ClientOptions& options);

// Reads the rest of the body.
std::expected<std::string, Error> read_to_end(ResponseStream& stream);

// GET without headers or body of our own; the whole body is collected.
std::expected<Response, Error> get(const std::string& url, const ClientOptions& options);

}  // namespace quillory::http
