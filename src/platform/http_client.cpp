/*
 * Fetches a URL through libcurl's multi interface and hands out the body as a stream that the
 * caller pulls. open() checks the URL, sets up a Transfer and drives it until the final head is
 * in; read() drives the same Transfer until body bytes reach the caller's buffer; get() joins the
 * two through read_to_end. The callbacks run inside those libcurl calls and report back through
 * the Transfer's fields. The Transfer therefore stays at one heap address, while the
 * ResponseStream that owns it may move.
 */
#include "platform/http_client.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/outside_text.h"
#include "base/url.h"
#include "base/utf8.h"
#include "platform/http_transport.h"

namespace quillory::http {
namespace {

using Clock = std::chrono::steady_clock;

// libcurl wants its global setup done before other use, and call_once makes racing threads wait
// until it has finished.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view kind_phrase(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::builder:
      return "builder error";
    case ErrorKind::request:
      return "error sending request";
    case ErrorKind::redirect:
      return "error following redirect";
    case ErrorKind::body:
      return "request or response body error";
    case ErrorKind::decode:
      return "error decoding response body";
  }
  return "error sending request";
}

constexpr std::string_view kTimedOut = "operation timed out";

}  // namespace

// For ErrorKind::body, a URL U and kTimedOut the text is "request or response body error for url
// (U): operation timed out". An empty reason drops the colon too.
Error make_error(ErrorKind kind, std::string_view url, std::string_view reason) {
  // The URL may be a manifest's, and libcurl's reasons quote what a server sent: neither may break a line.
  std::string text = fmt::format("{} for url ({})", kind_phrase(kind), escaped(url));
  if (!reason.empty()) text += fmt::format(": {}", escaped(reason));
  return Error{kind, std::move(text)};
}

// The state of one request, shared by open(), read() and the callbacks. libcurl holds its address
// as the callbacks' user pointer, and that of error_buffer, hence no copying and no moving.
struct ResponseStream::Transfer {
  std::string url;
  ClientOptions options;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  // Members go after the destructor's body has run, so these settings outlive the easy handle.
  std::unique_ptr<TransportSettings> transport;
  // libcurl does not copy this list, so it must stay alive until the easy handle is gone.
  curl_slist* request_fields = nullptr;

  // The head of the final response (after interim answers and followed redirects).
  bool location_seen = false;
  bool head_complete = false;
  ResponseHead head;
  // One limit for all reads together, set at the end of open(); empty means none.
  std::optional<Clock::time_point> body_deadline;

  // Body bytes go straight into the caller's buffer during a read. A piece that does not fit is left
  // with libcurl (the transfer pauses) until the next read, so nothing piles up between reads.
  std::span<std::uint8_t> target;
  std::size_t filled = 0;
  std::string overflow;  // only when one piece is larger than the caller's whole buffer
  // Set when on_body turns a piece away, cleared by the read() that asks for it again.
  bool paused = false;

  // Once set, read() drives no further, and only then does `result` tell how the transfer ended.
  bool finished = false;
  CURLcode result = CURLE_OK;

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  // libcurl asks for this order: detach the easy handle, clean it up, then the multi handle. The
  // null checks cover an open() that could not create both.
  ~Transfer() {
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(request_fields);
  }

  // Why the scheme rule stopped a request that libcurl was about to send; empty while none was.
  std::string refused;

  // Our own refusal comes first, since libcurl would report it only as an abort by a callback.
  // Next comes its detailed message, and last the general text for the code.
  std::string reason(CURLcode code) const {
    if (!refused.empty()) return refused;
    return error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
  }

  Error failure_before_head() const {
    ErrorKind kind = ErrorKind::request;
    long redirects = 0;
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
    // A refused scheme counts as a redirect error only after a redirect: the same refusal is
    // ErrorKind::request on the first request and ErrorKind::redirect one hop later.
    if (result == CURLE_TOO_MANY_REDIRECTS ||
        ((result == CURLE_UNSUPPORTED_PROTOCOL || !refused.empty()) && redirects > 0)) {
      kind = ErrorKind::redirect;
    }
    return make_error(kind, url, reason(result));
  }

  // Lets libcurl work and waits for socket activity until `done()` holds, the transfer has finished, or
  // `deadline` has passed (then `timed_out` is set).
  template <class Done>
  std::expected<void, CURLMcode> drive(std::optional<Clock::time_point> deadline, Done done, bool& timed_out) {
    timed_out = false;
    for (;;) {
      int running = 0;
      if (const CURLMcode rc = curl_multi_perform(multi, &running); rc != CURLM_OK) return std::unexpected(rc);
      int left = 0;
      // Drained before done() is asked, so the end of the transfer is noted even when the last
      // bytes came in the same step.
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE) {
          finished = true;
          result = message->data.result;
        }
      }
      // Comes before the deadline check, so data that has just arrived wins over a deadline that
      // has just passed.
      if (done() || finished) return {};
      int wait_ms = 1000;
      if (deadline) {
        // The cast drops fractions, so less than one millisecond left counts as timed out. With
        // 250 ms left the wait below is at most 250, with 5000 ms at most 1000.
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
        if (remaining.count() <= 0) {
          timed_out = true;
          return {};
        }
        wait_ms = static_cast<int>(std::min<std::int64_t>(remaining.count(), wait_ms));
      }
      if (const CURLMcode rc = curl_multi_poll(multi, nullptr, 0, wait_ms, nullptr); rc != CURLM_OK) {
        return std::unexpected(rc);
      }
    }
  }
};

namespace {

using Transfer = ResponseStream::Transfer;

// Take a buffer of 100 bytes. A piece of 60 is copied; a second one of 60 finds room for 40 and
// pauses the transfer; a piece of 150 for the still empty buffer fills it and leaves 50 in
// `overflow`.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  // Body bytes show that the head is over, even when no blank line ended it.
  transfer->head_complete = true;
  const size_t room = transfer->target.size() - transfer->filled;
  if (length <= room) {
    std::memcpy(transfer->target.data() + transfer->filled, data, length);
    transfer->filled += length;
    return length;
  }
  // Between reads and during open() the target is empty, so a body that arrives early waits here
  // for the first read(). Nothing is copied, because libcurl delivers the whole piece again.
  if (transfer->filled > 0 || transfer->target.empty()) {
    transfer->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // Pausing would not help here: the piece is larger than the whole buffer and would not fit next
  // time either.
  std::memcpy(transfer->target.data(), data, room);
  transfer->filled = room;
  transfer->overflow.assign(data + room, length - room);
  return length;
}

constexpr std::string_view kOnlyHttps = "only https is allowed";

// Called before each request goes out, on the connection it goes out on, the first and every redirect:
// plain http passes only when it reaches 127.0.0.1.
int check_loopback_http(void* user, char* peer_ip, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(user);
  const char* scheme = nullptr;
  curl_easy_getinfo(transfer->easy, CURLINFO_SCHEME, &scheme);
  if (scheme != nullptr && ascii_lower(scheme) == "http" && std::string_view(peer_ip) != "127.0.0.1") {
    transfer->refused = fmt::format("plain http to {} refused: {}", peer_ip, kOnlyHttps);
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

// Only the text is folded, so the prefix must be given in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char lower, char c) {
           return std::tolower(static_cast<unsigned char>(c)) == lower;
         });
}

// Takes off the line ending along with the blanks: " a b\r\n" becomes "a b", and a text of blanks
// alone becomes empty.
std::string_view trim_field_space(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Gets the header lines of each response in turn. For a 302 with a Location and then a 200, the
// second status line clears the fields of the 302, and only the blank line of the 200 sets
// head_complete.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    transfer->location_seen = false;
    transfer->head.fields.clear();
  } else if (line == "\r\n" || line == "\n") {
    // A blank line ends a head. Interim answers (1xx) and redirects that libcurl follows come before the
    // head that counts.
    long status = 0;
    curl_easy_getinfo(transfer->easy, CURLINFO_RESPONSE_CODE, &status);
    const bool interim = status >= 100 && status < 200;
    // A 3xx without a Location, such as a 304, is not followed, so its head is the final one.
    const bool followed = status >= 300 && status < 400 && transfer->location_seen;
    if (!interim && !followed) transfer->head_complete = true;
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    if (starts_with_ignoring_case(line, "location:")) transfer->location_seen = true;
    transfer->head.fields.emplace_back(ascii_lower(line.substr(0, colon)),
                                       std::string(trim_field_space(line.substr(colon + 1))));
  }
  // Any other number would make libcurl abort the transfer.
  return size * count;
}

// On Windows long has 32 bits, so a limit above 2147483647 ms, about 24 days, is capped and does
// not wrap.
long as_curl_ms(std::chrono::milliseconds value) {
  return static_cast<long>(std::min<std::int64_t>(value.count(), std::numeric_limits<long>::max()));
}

std::optional<Clock::time_point> deadline_after(Clock::time_point start, std::chrono::milliseconds limit) {
  if (limit.count() <= 0) return std::nullopt;
  return start + limit;
}

// An empty value means no limit, so the other one decides; two empty ones stay empty.
std::optional<Clock::time_point> earlier(std::optional<Clock::time_point> a, std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

}  // namespace

// Stored names are in lower case already, so folding the wanted one makes the search ignore case.
// Of a repeated field the first value is returned.
std::optional<std::string> ResponseHead::field(std::string_view name) const {
  const std::string wanted = ascii_lower(name);
  for (const auto& [field_name, value] : fields) {
    if (field_name == wanted) return value;
  }
  return std::nullopt;
}

// Returns as soon as the final head is in and leaves the body to read(). On an early return the
// unique_ptr frees whatever was set up so far.
std::expected<ResponseStream, Error> open(const std::string& url, const ClientOptions& options,
                                          const RequestFields& fields) {
  init_curl_once();
  const Clock::time_point start = Clock::now();

  auto transfer = std::make_unique<Transfer>();
  transfer->url = url;
  transfer->options = options;
  transfer->multi = curl_multi_init();
  transfer->easy = curl_easy_init();
  if (transfer->multi == nullptr || transfer->easy == nullptr) {
    return std::unexpected(Error{ErrorKind::builder, "builder error: could not create a libcurl handle"});
  }

  // Refuse what libcurl would otherwise guess at (a missing scheme) or speak (file, ftp, …).
  auto parsed = parse_url(url);
  if (!parsed) return std::unexpected(make_error(ErrorKind::request, url, "invalid URL: " + parsed.error()));
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return std::unexpected(
        make_error(ErrorKind::request, url,
                   fmt::format("URL scheme \"{}\" is not allowed (only http and https)", parsed->scheme)));
  }
  if (options.schemes == Schemes::https_only && parsed->scheme != "https") {
    const std::string reason = fmt::format("URL scheme \"{}\" is not allowed ({})", parsed->scheme, kOnlyHttps);
    return std::unexpected(make_error(ErrorKind::request, url, reason));
  }

  CURL* h = transfer->easy;
  Transfer* self = transfer.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, self->error_buffer);
  // Keeps libcurl from using signals for its timeouts, which does not go with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A proxy may serve the distribution server, but the engine on loopback is this machine's own: sending
  // it through a proxy would never reach it.
  curl_easy_setopt(h, CURLOPT_NOPROXY, kNeverProxied);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  const char* protocols = options.schemes == Schemes::https_only ? "https" : "http,https";
  // The first list covers the original request, the second the redirects; under https_only both
  // are needed to keep a redirect from leading to plain http.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  if (options.schemes == Schemes::https_and_loopback_http) {
    // The protocol list lets http through in this mode; the callback narrows it to loopback for
    // each request.
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, check_loopback_http);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, self);
  }
  if (options.minimum_speed.bytes_per_second > 0 && options.minimum_speed.window.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT,
                     static_cast<long>(std::min<std::uint64_t>(options.minimum_speed.bytes_per_second,
                                                               std::numeric_limits<long>::max())));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::min<std::int64_t>(options.minimum_speed.window.count(),
                                                              std::numeric_limits<long>::max())));
  }
  // Otherwise a proxy's answer to CONNECT would reach on_header, and its blank line could pass for
  // the end of the head.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Older protocol versions have known weaknesses; a system configured to allow them does not lower ours.
  curl_easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, self);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, self);
  for (const std::string& field : fields) {
    // A failed append returns null and leaves the old list as it was; the separate variable keeps
    // that list reachable for the destructor.
    curl_slist* grown = curl_slist_append(self->request_fields, field.c_str());
    if (grown == nullptr) {
      return std::unexpected(Error{ErrorKind::builder, "builder error: could not add a request header"});
    }
    self->request_fields = grown;
  }
  if (self->request_fields != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, self->request_fields);
  if (options.connect_timeout.count() > 0) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, as_curl_ms(options.connect_timeout));
  }
  if (options.request_timeout.count() > 0) {
    // libcurl applies this limit to the whole transfer, body included, on top of the deadlines
    // that drive() watches.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, as_curl_ms(options.request_timeout));
  }
  auto transport = apply_transport_settings(h, *parsed, options);
  if (!transport) return std::unexpected(Error{ErrorKind::builder, "builder error: " + transport.error()});
  self->transport = std::move(*transport);
  if (const CURLMcode rc = curl_multi_add_handle(self->multi, h); rc != CURLM_OK) {
    return std::unexpected(Error{ErrorKind::builder, fmt::format("builder error: {}", curl_multi_strerror(rc))});
  }

  bool timed_out = false;
  auto driven = self->drive(
      deadline_after(start, options.head_timeout), [self] { return self->head_complete; }, timed_out);
  if (!driven) return std::unexpected(make_error(ErrorKind::request, url, curl_multi_strerror(driven.error())));
  if (timed_out) return std::unexpected(make_error(ErrorKind::request, url, kTimedOut));
  if (!self->head_complete) {
    if (self->result != CURLE_OK) return std::unexpected(self->failure_before_head());
    // Finished without a blank line ending a head (an HTTP/0.9 answer, say): take what libcurl has.
    self->head_complete = true;
  }

  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &self->head.status);
  curl_off_t length = -1;
  // libcurl reports -1 for an unknown length, and content_length is then left unset.
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    self->head.content_length = static_cast<std::uint64_t>(length);
  }
  // Counted from here, so a slow head takes nothing from the body's time.
  self->body_deadline = deadline_after(Clock::now(), options.body_timeout);
  return ResponseStream(std::move(transfer));
}

ResponseStream::ResponseStream(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
// Defaulted here and not in the class, because unique_ptr needs the complete Transfer to destroy
// it.
ResponseStream::ResponseStream(ResponseStream&&) noexcept = default;
ResponseStream& ResponseStream::operator=(ResponseStream&&) noexcept = default;
ResponseStream::~ResponseStream() = default;

const ResponseHead& ResponseStream::head() const { return transfer_->head; }

// Returns as soon as some bytes are there, not when the buffer is full; 0 means the end of the
// body. The overflow goes first, then the piece held back, then new data, which keeps the bytes in
// order.
std::expected<std::size_t, Error> ResponseStream::read(std::span<std::uint8_t> buffer) {
  Transfer& t = *transfer_;
  // This 0 looks like the end of the body, so a reading loop must pass a buffer with room.
  if (buffer.empty()) return 0;
  t.target = buffer;
  t.filled = 0;
  // Runs on every way out, so the Transfer keeps no pointer to the caller's buffer after the read.
  struct ClearTarget {
    Transfer& t;
    ~ClearTarget() { t.target = {}; }
  } clear_target{t};

  if (!t.overflow.empty()) {
    const std::size_t n = std::min(buffer.size(), t.overflow.size());
    std::memcpy(buffer.data(), t.overflow.data(), n);
    t.overflow.erase(0, n);
    return n;
  }
  if (t.paused) {
    // Cleared before the transfer resumes, because on_body may run inside that call and pause
    // again.
    t.paused = false;
    // Hands the piece libcurl kept back to on_body, into this read's buffer.
    if (const CURLcode rc = curl_easy_pause(t.easy, CURLPAUSE_CONT); rc != CURLE_OK) {
      return std::unexpected(make_error(ErrorKind::body, t.url, t.reason(rc)));
    }
    if (t.filled > 0) return t.filled;
  }

  // read_timeout starts anew with each read, while body_deadline is shared: with 30 s per read and
  // 5 s left for the body, this read gives up after 5 s.
  const auto deadline = earlier(deadline_after(Clock::now(), t.options.read_timeout), t.body_deadline);
  bool timed_out = false;
  if (!t.finished) {
    auto driven = t.drive(
        deadline, [&t] { return t.filled > 0; }, timed_out);
    if (!driven) return std::unexpected(make_error(ErrorKind::body, t.url, curl_multi_strerror(driven.error())));
  }
  // Bytes that came in together with a failure are handed out first; the failure is kept in the
  // Transfer and shows at the next read.
  if (t.filled > 0) return t.filled;
  if (timed_out) return std::unexpected(make_error(ErrorKind::body, t.url, kTimedOut));
  if (t.result != CURLE_OK) return std::unexpected(make_error(ErrorKind::body, t.url, t.reason(t.result)));
  return 0;
}

std::expected<std::string, Error> read_to_end(ResponseStream& stream) {
  std::string body;
  std::vector<std::uint8_t> chunk(64 * 1024);
  for (;;) {
    auto got = stream.read(chunk);
    // The part read so far is dropped, so a caller gets the whole body or an error.
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return body;
    body.append(reinterpret_cast<const char*>(chunk.data()), *got);
  }
}

// An answer of any status counts as success here, a 404 too; callers have to look at the status
// themselves.
std::expected<Response, Error> get(const std::string& url, const ClientOptions& options) {
  auto stream = open(url, options);
  if (!stream) return std::unexpected(stream.error());
  auto body = read_to_end(*stream);
  if (!body) return std::unexpected(body.error());
  return Response{stream->head().status, stream->head().content_length, std::move(*body)};
}

}  // namespace quillory::http
