#pragma once
// A thin HTTP client over libcurl. Every request builds its own handle, so nothing (connections, TLS
// sessions) survives from one request to the next.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <expected>

namespace quillory::http {

struct ClientOptions {
  // Connecting (TCP and TLS); zero leaves the library's default.
  std::chrono::milliseconds connect_timeout{0};
  // The whole request, from the start to the last body byte; zero means no limit.
  std::chrono::milliseconds request_timeout{0};
  // Extra trusted roots (one PEM file) on top of the system's; empty for none.
  std::string extra_ca_file;
};

struct Response {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::string body;
};

// Where a request failed; callers put their own label in front accordingly.
enum class ErrorKind {
  builder,   // the client could not be built
  request,   // before the response head arrived: name resolution, connection, TLS, time limit
  redirect,  // following a redirect failed
  body,      // reading the body failed
};

struct Error {
  ErrorKind kind;
  // "error sending request for url (https://…): Could not resolve host: …": the kind's phrase, the URL,
  // then libcurl's reason, which users read.
  std::string text;
};

// GET without headers or body of our own; the whole body is collected.
std::expected<Response, Error> get(const std::string& url, const ClientOptions& options);

}  // namespace quillory::http
