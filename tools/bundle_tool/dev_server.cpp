/*
 * Serves the plain files of one folder over HTTPS on loopback. DevServer::start binds the port and
 * runs the accept loop on its own thread; State::answer takes every request. It checks the method,
 * the name and the file, settles the byte range, and either replies with a short text or hands a
 * shared Transfer to a content provider that the library calls piece by piece. Both ways end in
 * report, which passes one record at a time to the callback. Paced pieces sleep on a condition
 * variable that stop signals, so they do not hold up shutdown.
 */
#include "bundle_tool/dev_server.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "base/outside_text.h"
#include "base/system_error.h"
#include "base/utf8.h"
#include "platform/file_descriptor.h"

namespace quillory::bundle_tool {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

std::optional<std::string> served_file_name(std::string_view request_path) {
  if (!request_path.starts_with('/')) return std::nullopt;
  const std::string_view name = request_path.substr(1);
  if (name.empty() || name.front() == '.') return std::nullopt;
  const bool plain = std::ranges::all_of(name, [](char c) {
    // Neither '/' nor '%' is in the set, so "/a/b.zip" names nothing. The ranges are spelled out
    // because isalnum would depend on the locale.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '+';
  });
  if (!plain) return std::nullopt;
  return std::string(name);
}

bool is_paced_file(std::string_view name) { return name.ends_with(".zip"); }

// With a pace of 4000 ms, 250 of 1000 bytes are due after 1000 ms. A `sent` above `total` counts
// as all of it, and a zero total returns early, before the division.
milliseconds paced_send_time(std::uint64_t sent, std::uint64_t total, milliseconds pace) {
  if (total == 0 || pace.count() <= 0) return milliseconds(0);
  const long double share = static_cast<long double>(std::min(sent, total)) / static_cast<long double>(total);
  return milliseconds(static_cast<milliseconds::rep>(share * static_cast<long double>(pace.count())));
}

// For a file of 1000 bytes, "bytes=0-99" gives first 0 and length 100, "bytes=-200" gives first
// 800 and length 200, and "bytes=990-2000" gives first 990 and length 10. A field that cannot be
// parsed returns the default ByteRange, which means the whole file.
ByteRange requested_range(std::string_view range_field, std::uint64_t size) {
  constexpr std::string_view unit = "bytes=";
  if (!range_field.starts_with(unit)) return {};
  const std::string_view spec = range_field.substr(unit.size());
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) return {};
  const auto number = [](std::string_view text) -> std::optional<std::uint64_t> {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no sign or leading space for an unsigned value, reports overflow as an
    // error and stops at the first other character, so text is a number only when it was used up
    // to its end.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
  };
  const std::string_view first_text = spec.substr(0, dash);
  const std::string_view last_text = spec.substr(dash + 1);
  if (first_text.empty()) {
    const auto suffix = number(last_text);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return {ByteRange::Kind::unsatisfiable};
    const std::uint64_t length = std::min(*suffix, size);
    return {ByteRange::Kind::part, size - length, length};
  }
  const auto first = number(first_text);
  // An open end becomes the largest value, which the min below cuts to the last byte.
  const auto last = last_text.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : number(last_text);
  if (!first || !last || *last < *first) return {};
  // This also catches every range of an empty file, so size - 1 below cannot wrap around.
  if (*first >= size) return {ByteRange::Kind::unsatisfiable};
  return {ByteRange::Kind::part, *first, std::min(*last, size - 1) - *first + 1};
}

namespace {

// Bytes outside ASCII fail here whether char is signed or not. A '"' is refused as well, so that a
// bare word in the log cannot look like a quoted one.
bool printable_word(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c > ' ' && c < 0x7f && c != '"'; });
}

std::string line_word(std::string_view text) {
  return printable_word(text) ? std::string(text) : quillory::quoted(make_valid_utf8(text));
}

std::string utc_time_with_milliseconds(std::chrono::system_clock::time_point time) {
  // A count of 61234 ms splits into 61 whole seconds for gmtime_r and the fraction .234, giving a
  // time that ends in 00:01:01.234Z.
  const auto since_epoch = std::chrono::duration_cast<milliseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(since_epoch / 1000);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", parts.tm_year + 1900, parts.tm_mon + 1,
                     parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, since_epoch % 1000);
}

std::string content_type_of(std::string_view name) {
  if (name.ends_with(".json")) return "application/json";
  if (name.ends_with(".zip")) return "application/zip";
  return "application/octet-stream";
}

// The largest piece read and written at once, for paced downloads too.
constexpr std::size_t kPlainPiece = 64 * 1024;
// A paced download goes out in about this many pieces per second, so a client sees steady progress.
constexpr std::int64_t kPacedPiecesPerSecond = 20;

}  // namespace

std::string format_request_line(const RequestRecord& record) {
  return fmt::format("{} {} {} {} {} bytes {} ms{}", utc_time_with_milliseconds(record.arrived),
                     line_word(record.method), line_word(record.path), record.status, record.bytes_sent,
                     record.duration.count(), record.complete ? "" : " incomplete");
}

// What the server thread and the request handlers share. They reach it through plain pointers, so
// it must outlive them: stop joins the server thread before DevServer lets go of it.
struct DevServer::State {
  DevServerOptions options;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  std::atomic<bool> listen_returned{false};
  std::uint16_t port = 0;

  std::mutex stop_mutex;
  std::condition_variable stop_requested;
  bool stopping = false;
  // Kept apart from stop_mutex, so that a slow on_request callback holds up neither the paced
  // waits nor stop.
  std::mutex report_mutex;

  // Sleeps until `when` unless the server stops first; false when it stops.
  bool wait_until(SteadyClock::time_point when) {
    std::unique_lock lock(stop_mutex);
    // The condition is tested before the first sleep too, so a stop made earlier ends the wait at
    // once, and a time already past does not sleep.
    return !stop_requested.wait_until(lock, when, [this] { return stopping; });
  }

  void report(const RequestRecord& record) {
    // Calling an empty std::function would throw.
    if (!options.on_request) return;
    std::lock_guard lock(report_mutex);
    options.on_request(record);
  }

  // One file on its way out: its descriptor, its record, and where its pacing started.
  struct Transfer {
    platform::FileDescriptor file;
    std::uint64_t size = 0;
    // The bytes [first, end) go out; `cut` ends the answer early.
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    // A position in the file, not a count of bytes; it equals `end` unless drop_at_percent
    // applies.
    std::uint64_t cut = 0;
    std::size_t piece = kPlainPiece;
    // The time for this answer alone, already scaled to its length; zero sends without waiting.
    milliseconds pace{0};
    SteadyClock::time_point started;
    RequestRecord record;
    std::atomic<std::uint64_t> sent{0};
  };

  void answer_plain(RequestRecord record, SteadyClock::time_point started, httplib::Response& response, int status,
                    std::string body) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    if (status == 405) response.set_header("Allow", "GET");
    record.status = status;
    // The size must be taken before the body is moved into the response below.
    record.bytes_sent = body.size();
    record.duration = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - started);
    response.set_content(std::move(body), "text/plain");
    report(record);
  }

  void answer(const httplib::Request& request, httplib::Response& response) {
    // The library would cut every answer to the asked range on its own and keep the status it was given
    // (a 200 with part of the file); this server decides about ranges itself, from the header fields.
    const_cast<httplib::Request&>(request).ranges.clear();
    // The steady clock measures durations and pacing, which a change of the system time must not
    // disturb; the system clock only dates the record.
    const SteadyClock::time_point started = SteadyClock::now();
    RequestRecord record{.arrived = std::chrono::system_clock::now(), .method = request.method, .path = request.path};
    if (request.method != "GET") return answer_plain(std::move(record), started, response, 405, "only GET\n");

    const std::optional<std::string> name = served_file_name(request.path);
    if (!name) return answer_plain(std::move(record), started, response, 404, "not found\n");
    // The name has no '/', so it stays inside the folder; O_NOFOLLOW keeps a link from leading out of it.
    const fs::path file = options.folder / *name;
    platform::FileDescriptor opened(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    // The check asks the open descriptor rather than the path, so it describes the very file that
    // will be read. Folders and devices fail it and get the same 404 as a missing name.
    if (!opened || ::fstat(opened.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      return answer_plain(std::move(record), started, response, 404, "not found\n");
    }

    // Part of the file when the client asks for one, and for this same file (If-Range names it).
    const std::string etag = fmt::format("\"{:x}-{:x}\"", static_cast<std::uint64_t>(info.st_size),
                                         static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1'000'000'000u +
                                             static_cast<std::uint64_t>(info.st_mtim.tv_nsec));
    const auto size = static_cast<std::uint64_t>(info.st_size);
    ByteRange range;
    // When If-Range names another ETag, the range stays `whole`: a client resuming an older copy
    // gets the new file from its start instead of joining bytes of two versions.
    if (request.has_header("Range") &&
        (!request.has_header("If-Range") || request.get_header_value("If-Range") == etag)) {
      range = requested_range(request.get_header_value("Range"), size);
    }
    response.set_header("Accept-Ranges", "bytes");
    response.set_header("ETag", etag);
    if (range.kind == ByteRange::Kind::unsatisfiable) {
      response.set_header("Content-Range", fmt::format("bytes */{}", size));
      return answer_plain(std::move(record), started, response, 416, "range not satisfiable\n");
    }

    // Both callbacks below share the transfer, which keeps the descriptor open until the library
    // drops them. It cannot be captured by value, as std::function needs a copyable callable and
    // the atomic makes Transfer uncopyable.
    auto transfer = std::make_shared<Transfer>();
    transfer->file = std::move(opened);
    transfer->size = size;
    transfer->first = range.kind == ByteRange::Kind::part ? range.first : 0;
    transfer->end = range.kind == ByteRange::Kind::part ? range.first + range.length : size;
    transfer->cut = transfer->end;
    transfer->started = started;
    transfer->record = std::move(record);
    transfer->record.status = range.kind == ByteRange::Kind::part ? 206 : 200;
    const std::uint64_t length = transfer->end - transfer->first;
    // The percentage is of the whole file: 40 with 1000 bytes puts the cut at 400. A client that
    // resumes from byte 400 has a nonzero `first`, so its answer is not cut again.
    if (is_paced_file(*name) && options.drop_at_percent && transfer->first == 0) {
      transfer->cut = size * static_cast<std::uint64_t>(*options.drop_at_percent) / 100;
    }
    if (is_paced_file(*name) && options.pace.count() > 0) {
      // A range goes out at the pace of the whole file.
      transfer->pace = milliseconds(static_cast<milliseconds::rep>(
          static_cast<long double>(options.pace.count()) * static_cast<long double>(length) /
          static_cast<long double>(std::max<std::uint64_t>(size, 1))));
      // A 250-byte range of a 1000-byte file with a pace of 4000 ms gets 1000 ms, so 20 pieces of
      // 13 bytes, rounded up. The lower bound of 1 covers times under 50 ms, which would give no
      // pieces and a division by zero.
      const auto pieces =
          static_cast<std::uint64_t>(std::max<std::int64_t>(1, transfer->pace.count() * kPacedPiecesPerSecond / 1000));
      const std::uint64_t piece = (length + pieces - 1) / pieces;
      // The piece must be at least one byte even for an empty file. The upper limit means that a
      // large file goes out in more pieces than planned, each still timed by its own position.
      transfer->piece = static_cast<std::size_t>(std::clamp<std::uint64_t>(piece, 1, kPlainPiece));
    }

    response.status = transfer->record.status;
    response.set_header("Cache-Control", "no-store");
    if (range.kind == ByteRange::Kind::part) {
      // Content-Range names the last byte itself, while `end` is one past it.
      response.set_header("Content-Range",
                          fmt::format("bytes {}-{}/{}", transfer->first, transfer->end - 1, transfer->size));
    }
    // The library calls the provider until `length` bytes have been written. A provider that
    // returns false ends the answer early and closes the connection, which the second callback
    // sees as no success.
    response.set_content_provider(
        static_cast<std::size_t>(length), content_type_of(*name),
        [this, transfer](std::size_t offset, std::size_t asked, httplib::DataSink& sink) {
          // `offset` counts from the start of this answer: with `first` 800, offset 50 reads at
          // byte 850.
          const std::uint64_t at = transfer->first + offset;
          if (at >= transfer->cut) return false;
          const std::size_t piece =
              static_cast<std::size_t>(std::min<std::uint64_t>({asked, transfer->piece, transfer->cut - at}));
          // Each piece waits until its last byte is due, so the final one leaves when the whole
          // time has passed. Times count from the start of the transfer, so a late piece does not
          // delay those after it.
          if (transfer->pace.count() > 0 &&
              !wait_until(transfer->started +
                          paced_send_time(offset + piece, transfer->end - transfer->first, transfer->pace))) {
            return false;
          }
          std::vector<char> buffer(piece);
          // pread may return fewer bytes than asked. Only those are written and counted, and the
          // next call goes on from there.
          const ssize_t got = ::pread(transfer->file.get(), buffer.data(), piece, static_cast<off_t>(at));
          // A file that shrank or cannot be read any more ends the answer short.
          if (got <= 0) return false;
          if (!sink.write(buffer.data(), static_cast<std::size_t>(got))) return false;
          transfer->sent += static_cast<std::uint64_t>(got);
          return true;
        },
        [this, transfer](bool success) {
          // Runs when the library is done with the response, also after a failure, so a download
          // cut short is logged too.
          RequestRecord finished = transfer->record;
          finished.bytes_sent = transfer->sent;
          finished.complete = success && transfer->sent == transfer->end - transfer->first;
          finished.duration = std::chrono::duration_cast<milliseconds>(SteadyClock::now() - transfer->started);
          report(finished);
        });
  }
};

// Binding happens on the calling thread, so a port that cannot be used comes back as a failure.
// The thread starts last, once the server is fully set up; a return before that only frees the
// state.
Result<std::unique_ptr<DevServer>> DevServer::start(DevServerOptions options) {
  std::error_code ec;
  if (!fs::is_directory(options.folder, ec))
    return fail(fmt::format("{} is not a folder", display_path(options.folder)));

  auto state = std::make_shared<State>();
  state->options = std::move(options);
  state->server = std::make_unique<httplib::SSLServer>(state->options.tls.server_cert_file.c_str(),
                                                       state->options.tls.server_key_file.c_str());
  if (!state->server->is_valid()) {
    return fail(fmt::format("cannot use the certificate {} with its key {}",
                            display_path(state->options.tls.server_cert_file),
                            display_path(state->options.tls.server_key_file)));
  }
  // Address reuse after a restart, but never a second server sharing the port (the library's default
  // would allow that and split the requests between the two).
  state->server->set_socket_options([](int socket) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // In seconds. An idle connection kept open occupies one of the library's worker threads.
  state->server->set_keep_alive_timeout(2);
  // The head and the body go out in separate writes; with Nagle's algorithm the body would wait for the
  // client's delayed acknowledgement of the head, some 40 ms on loopback, on every request.
  state->server->set_tcp_nodelay(true);
  // State owns the server, which owns the handler, so a shared_ptr captured there would form a
  // cycle and never be freed.
  State* raw = state.get();
  // Handled ends the library's own routing, so other methods than GET reach answer too and get its
  // 405.
  state->server->set_pre_routing_handler([raw](const httplib::Request& request, httplib::Response& response) {
    raw->answer(request, response);
    return httplib::Server::HandlerResponse::Handled;
  });

  const std::string address(kLoopbackAddress);
  // Cleared so that a value left by an earlier call is not reported as the reason for a failed
  // bind.
  errno = 0;
  if (state->options.port == 0) {
    const int port = state->server->bind_to_any_port(address);
    if (port <= 0) return fail(fmt::format("cannot listen on {}: {}", address, system_error_text(errno)));
    state->port = static_cast<std::uint16_t>(port);
  } else {
    if (!state->server->bind_to_port(address, state->options.port)) {
      // Copied at once, as the formatting below may change errno.
      const int error = errno;
      return fail(fmt::format("cannot listen on {}:{}: {}", address, state->options.port,
                              error != 0 ? system_error_text(error) : std::string("the port is not free")));
    }
    state->port = state->options.port;
  }
  state->thread = std::thread([raw] {
    // The library waits for its worker threads before this returns, so no handler is running once
    // listen_returned is set.
    raw->server->listen_after_bind();
    raw->listen_returned = true;
  });
  return std::unique_ptr<DevServer>(new DevServer(std::move(state)));
}

DevServer::~DevServer() { stop(); }

std::uint16_t DevServer::port() const { return state_->port; }

std::string DevServer::base_url() const { return fmt::format("https://{}:{}", kLoopbackAddress, state_->port); }

// The flag comes first to wake the paced waits, then the accept loop is ended and the thread
// joined. A second call finds no joinable thread and changes nothing.
void DevServer::stop() {
  {
    std::lock_guard lock(state_->stop_mutex);
    // Set under the mutex, so that a waiter between its test of the flag and its sleep cannot miss
    // the notification.
    state_->stopping = true;
  }
  state_->stop_requested.notify_all();
  // A stop that comes before the accept loop has begun would be lost, so ask until the loop is over.
  while (state_->thread.joinable() && !state_->listen_returned) {
    state_->server->stop();
    std::this_thread::sleep_for(milliseconds(10));
  }
  if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace quillory::bundle_tool
