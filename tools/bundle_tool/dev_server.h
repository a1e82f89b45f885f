#pragma once
// The development distribution server: serves one folder over HTTPS on 127.0.0.1 only, the update
// manifest at /manifest-linux-x64.json and every archive by its file name, so a development build of the
// launcher can install bundles from the maker's own machine. It listens on no other address. Each file
// goes with an ETag made of its size and modification time, and a range of it is served on request
// (206), unless If-Range names another ETag.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "bundle_tool/tls_certificates.h"

namespace quillory::bundle_tool {

inline constexpr std::string_view kLoopbackAddress = "127.0.0.1";

// The file inside the served folder that a request path names: one plain name after the leading "/"
// ("/engine-1.0.0.zip"), made of ASCII letters, digits, '.', '_', '-' and '+', not starting with '.'.
// Sub-folders, "..", hidden files and anything else name nothing, so no request reaches outside the
// folder.
std::optional<std::string> served_file_name(std::string_view request_path);

// Archives (".zip") are the downloads a paced server spreads out; the manifest always goes at once, as
// the launcher gives it only a short time.
bool is_paced_file(std::string_view name);

// How long after the start of a download paced over `pace` the first `sent` of `total` bytes may have
// gone out. The last byte leaves when the whole pace has passed.
std::chrono::milliseconds paced_send_time(std::uint64_t sent, std::uint64_t total, std::chrono::milliseconds pace);

// The part of a file of `size` bytes that a Range field asks for. One range of bytes is served
// ("bytes=first-", "bytes=first-last", "bytes=-suffix", the last position cut to the file's end); anything
// else, several ranges included, gets the whole file, as a server may answer any Range. A range that
// starts past the end (or any range of an empty file) cannot be served.
struct ByteRange {
  enum class Kind { whole, part, unsatisfiable };
  Kind kind = Kind::whole;
  std::uint64_t first = 0;
  std::uint64_t length = 0;
  bool operator==(const ByteRange&) const = default;
};
ByteRange requested_range(std::string_view range_field, std::uint64_t size);

struct RequestRecord {
  std::chrono::system_clock::time_point arrived;
  std::string method;
  std::string path;  // as requested, after percent-decoding
  int status = 0;
  std::uint64_t bytes_sent = 0;  // body bytes
  std::chrono::milliseconds duration{0};
  bool complete = true;  // false when the body was cut short (the client went away, or the server stopped)
};

// One line for the request log, for example
// "2024-03-05T14:07:09.123Z GET /engine-1.0.0.zip 200 34567 bytes 4003 ms", with " incomplete" at the
// end of a body cut short. The time is when the request arrived, in UTC with milliseconds; a path with
// spaces or characters that cannot be printed is quoted, so one request is always one line.
// scripts/demo and scripts/bench read these lines (scripts/demo_helpers/log_patterns.py): keep the format.
std::string format_request_line(const RequestRecord& record);

struct DevServerOptions {
  std::filesystem::path folder;
  TlsFiles tls;
  std::uint16_t port = 0;             // 0: any free port
  std::chrono::milliseconds pace{0};  // spread each archive over this long; 0: send as fast as possible
  // Cut every answer that sends an archive from its first byte after this many percent of it (the
  // connection closes), so that a client's resumption can be watched; answers to a range go whole.
  std::optional<int> drop_at_percent;
  // Called once per request when its answer is finished, one call at a time.
  std::function<void(const RequestRecord&)> on_request;
};

class DevServer {
 public:
  // Listens on 127.0.0.1 before it returns, so clients may connect at once.
  static Result<std::unique_ptr<DevServer>> start(DevServerOptions options);

  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  std::uint16_t port() const;
  // "https://127.0.0.1:{port}"
  std::string base_url() const;

  // Stops listening, cuts paced downloads short and waits for the server's threads. Called by the
  // destructor too.
  void stop();

  struct State;

 private:
  explicit DevServer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace quillory::bundle_tool
