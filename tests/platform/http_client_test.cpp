/*
 * Runs the HTTP client against local servers whose replies can be delayed, stalled, redirected or
 * sent without a length. One-shot tests use get, which returns the head and the collected body;
 * streaming tests call open, look at the head and then read until a zero count or an error. Many
 * checks turn on the error kind, which tells where a transfer failed: while it was being set up,
 * before the head, at a redirect or in the body. The replies a test needs are registered on the
 * server before the first request for them.
 */
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include "support/dist_server.h"
#include "support/temp_home.h"

namespace quillory::http {
namespace {

using namespace std::chrono_literals;
using testing::DistServer;
using testing::read_file;
using testing::Reply;

// The pattern makes lost, repeated or swapped blocks visible. With i * 131 alone the bytes would
// repeat after 256 positions; i / 977 shifts them as the body goes on. Bytes 0 and 1024 would both
// be 0 without the shift, but byte 1024 is 1 with it.
std::string patterned_body(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return body;
}

// A search backwards from position 0 can match only at the very start, so the rest of a long text
// is not scanned.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(HttpClient, GetCollectsTheBodyWithinAWholeRequestLimit) {
  DistServer server;
  server.serve("/health", Reply{.body = R"({"ok":true})"});
  auto response = get(server.url("/health"), ClientOptions{.request_timeout = 30s});
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->content_length, 11u);
  EXPECT_EQ(response->body, R"({"ok":true})");

  // The head comes 3s late against a limit of 200ms, so no response exists yet when the time runs
  // out and the kind is request.
  server.serve("/slow", Reply{.body = "late", .head_delay = 3s});
  auto late = get(server.url("/slow"), ClientOptions{.request_timeout = 200ms});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, ErrorKind::request);
  EXPECT_TRUE(starts_with(late.error().text, "error sending request for url (" + server.url("/slow") + "): "))
      << late.error().text;
}

TEST(HttpClient, LoopbackNeverGoesThroughAProxyFromTheEnvironment) {
  DistServer server;
  server.serve("/api/health", Reply{.body = "{}"});
  testing::TempHome home;
  // A client that followed this variable would fail to connect, so the 200 below shows that it was
  // passed over for 127.0.0.1.
  home.set_env("http_proxy", "http://127.0.0.1:9");  // nothing listens there
  auto response = get(server.url("/api/health"), ClientOptions{.request_timeout = 30s});
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(response->status, 200);
}

TEST(HttpClient, StreamsLargeBodiesIntactThroughSmallAndLargeBuffers) {
  DistServer server;
  // The extra 17 bytes keep the size from being a multiple of either buffer: 3145745 leaves 745
  // after reads of 1000 and 17 after twelve reads of 262144. The end of the body therefore has to
  // arrive as a short read.
  const std::string body = patterned_body(3 * 1024 * 1024 + 17);
  server.serve("/sized", Reply{.body = body});
  server.serve("/chunked", Reply{.body = body, .declare_length = false});
  for (const std::string path : {"/sized", "/chunked"}) {
    for (const std::size_t buffer_size : {std::size_t{1000}, std::size_t{262'144}}) {
      auto stream = open(server.url(path), ClientOptions{});
      ASSERT_TRUE(stream) << stream.error().text;
      // A length is reported only if the server declared one; for /chunked the end is known only
      // from the read that returns 0.
      EXPECT_EQ(stream->head().content_length.has_value(), path == "/sized");
      std::vector<std::uint8_t> buffer(buffer_size);
      std::string received;
      for (;;) {
        // A read may fill less than the buffer, so only the first *got bytes belong to the body;
        // what lies behind them can be left from an earlier read.
        auto got = stream->read(buffer);
        ASSERT_TRUE(got) << got.error().text;
        ASSERT_LE(*got, buffer_size);
        if (*got == 0) break;
        received.append(reinterpret_cast<const char*>(buffer.data()), *got);
      }
      // Comparing inside EXPECT_TRUE keeps a failure from printing two bodies of 3 MiB.
      EXPECT_TRUE(received == body) << path << " with a buffer of " << buffer_size;
    }
  }
}

TEST(HttpClient, TrustsExtraRootsOnlyWhenGiven) {
  DistServer server(DistServer::Transport::https);
  server.serve("/x", Reply{.body = "secure"});

  // The same server and path serve all three requests; only the extra roots differ, so they alone
  // decide the outcome.
  auto trusted = get(server.url("/x"), ClientOptions{.extra_ca_pem = read_file(server.certificates()->ca_file)});
  ASSERT_TRUE(trusted) << trusted.error().text;
  EXPECT_EQ(trusted->body, "secure");

  auto untrusted = get(server.url("/x"), ClientOptions{});
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, ErrorKind::request);
  EXPECT_TRUE(starts_with(untrusted.error().text, "error sending request for url (" + server.url("/x") + "): "));

  // The markers are well formed but the content is not, so the failure belongs to setting up the
  // client and has the kind builder, not request.
  auto damaged = get(server.url("/x"), ClientOptions{.extra_ca_pem = "-----BEGIN CERTIFICATE-----\nnot base64\n"
                                                                     "-----END CERTIFICATE-----\n"});
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind, ErrorKind::builder);
  EXPECT_TRUE(starts_with(damaged.error().text, "builder error: cannot read the extra CA roots"))
      << damaged.error().text;
}

TEST(HttpClient, HttpsOnlyHoldsForTheFirstRequestAndEveryRedirect) {
  DistServer plain;
  plain.serve("/x", Reply{.body = "plain"});
  DistServer secure(DistServer::Transport::https);
  secure.serve("/x", Reply{.body = "secure"});
  secure.serve("/to-plain", Reply{.status = 302, .location = plain.url("/x")});
  // Each case gets these roots, so a refusal below comes from the scheme rule and not from an
  // unknown certificate.
  const std::string roots = read_file(secure.certificates()->ca_file);

  struct Case {
    std::string url;
    Schemes schemes;
    // A forbidden scheme in the first URL gives request; one met in a Location header gives
    // redirect.
    std::optional<ErrorKind> refused;  // none: the body arrives
  };
  const Case cases[] = {
      {secure.url("/x"), Schemes::https_only, std::nullopt},
      {plain.url("/x"), Schemes::https_only, ErrorKind::request},
      {secure.url("/to-plain"), Schemes::https_only, ErrorKind::redirect},
      // The test configuration: plain http to 127.0.0.1 only, also after a redirect from https.
      {plain.url("/x"), Schemes::https_and_loopback_http, std::nullopt},
      {secure.url("/to-plain"), Schemes::https_and_loopback_http, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + (c.schemes == Schemes::https_only ? " https only" : " loopback http"));
    auto response = get(c.url, ClientOptions{.request_timeout = 30s, .extra_ca_pem = roots, .schemes = c.schemes});
    if (!c.refused) {
      ASSERT_TRUE(response) << response.error().text;
      EXPECT_EQ(response->status, 200);
      continue;
    }
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, *c.refused) << response.error().text;
  }
  EXPECT_EQ(get(plain.url("/x"), ClientOptions{.schemes = Schemes::https_only}).error().text,
            "error sending request for url (" + plain.url("/x") +
                "): URL scheme \"http\" is not allowed (only https "
                "is allowed)");
}

TEST(HttpClient, ATransferBelowTheMinimumSpeedFails) {
  DistServer server;
  server.serve("/trickle", Reply{.body = std::string(100'000, 'x'), .stall_after = 10});
  server.serve("/late", Reply{.body = "late", .head_delay = 20s});
  // No timeout is set here, so the speed rule has to end both transfers.
  const ClientOptions options{.minimum_speed = {1024, 1s}};

  const auto started = std::chrono::steady_clock::now();
  auto late = open(server.url("/late"), options);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, ErrorKind::request);
  EXPECT_NE(late.error().text.find("too slow"), std::string::npos) << late.error().text;

  auto stream = open(server.url("/trickle"), options);
  ASSERT_TRUE(stream) << stream.error().text;
  std::vector<std::uint8_t> buffer(4096);
  // This starts as a value of 0, but the loop assigns before it tests. The loop ends on an error
  // or on a count of 0; a normal end would leave a value behind and fail the ASSERT_FALSE.
  std::expected<std::size_t, Error> got;
  while ((got = stream->read(buffer)) && *got > 0) {
  }
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, ErrorKind::body);
  EXPECT_NE(got.error().text.find("too slow"), std::string::npos) << got.error().text;
  // The clock covers both transfers. The bound lies below the 20s delay of /late, so waiting for
  // that head would already break it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

TEST(HttpClient, ErrorTextsShowControlCharactersEscaped) {
  // Both the URL and the reason carry line breaks. Written as backslash letters they keep one
  // error on one line, so text from outside cannot pass for a log entry of its own.
  const Error error =
      make_error(ErrorKind::request, "https://a.example/x\r\nOTA bundle installed: v6.6.6", "reason\nforged line");
  EXPECT_EQ(error.text,
            "error sending request for url (https://a.example/x\\r\\nOTA bundle installed: v6.6.6): "
            "reason\\nforged line");
}

TEST(HttpClient, SpeaksOnlyHttpAndHttpsAlsoAcrossRedirects) {
  DistServer server;
  server.serve("/target", Reply{.body = "here"});
  // This Location is relative and has to be resolved against the URL of the request that returned
  // it.
  server.serve("/hop", Reply{.status = 302, .location = "/target"});
  server.serve("/to-file", Reply{.status = 302, .location = "file:///etc/passwd"});
  server.serve("/to-ftp", Reply{.status = 301, .location = "ftp://127.0.0.1/x.zip"});

  auto followed = get(server.url("/hop"), ClientOptions{});
  ASSERT_TRUE(followed) << followed.error().text;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "here");

  // The first request is allowed and only the hop is refused, hence the redirect kind and its own
  // wording.
  for (const std::string path : {"/to-file", "/to-ftp"}) {
    auto refused = get(server.url(path), ClientOptions{});
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().kind, ErrorKind::redirect) << refused.error().text;
    EXPECT_TRUE(starts_with(refused.error().text, "error following redirect for url (")) << refused.error().text;
  }
  // Given directly, the same schemes fail as request errors. The last entry has no scheme at all
  // and still appears unchanged in the text.
  for (const std::string url : {"file:///etc/passwd", "ftp://127.0.0.1/x.zip", "gopher://127.0.0.1/", "no scheme"}) {
    auto refused = get(url, ClientOptions{});
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error().kind, ErrorKind::request);
    EXPECT_TRUE(starts_with(refused.error().text, "error sending request for url (" + url + "): "))
        << refused.error().text;
  }
}

TEST(HttpClient, TellsFailuresBeforeTheHeadFromFailuresInTheBody) {
  DistServer server;
  server.serve("/late-head", Reply{.body = "x", .head_delay = 5s});
  // The stall begins after 1000 body bytes, so the head with its length of 100000 arrives in full
  // and only the reading fails.
  server.serve("/stalls", Reply{.body = patterned_body(100'000), .stall_after = 1000});

  auto late = open(server.url("/late-head"), ClientOptions{.head_timeout = 200ms});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, ErrorKind::request);
  EXPECT_EQ(late.error().text, "error sending request for url (" + server.url("/late-head") + "): operation timed out");

  // Either limit has to end the stalled body by itself, and the caller sees the same kind and text
  // for both.
  for (const ClientOptions& options : {ClientOptions{.read_timeout = 300ms}, ClientOptions{.body_timeout = 300ms}}) {
    auto stream = open(server.url("/stalls"), options);
    ASSERT_TRUE(stream) << stream.error().text;
    EXPECT_EQ(stream->head().content_length, 100'000u);
    auto body = read_to_end(*stream);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind, ErrorKind::body);
    EXPECT_EQ(body.error().text,
              "request or response body error for url (" + server.url("/stalls") + "): operation timed out");
  }

  // A failed connection also counts as a failure before the head.
  const std::string closed = "http://127.0.0.1:" + std::to_string(testing::closed_local_port()) + "/";
  auto refused = open(closed, ClientOptions{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::request);
}

TEST(HttpStatusText, NamesStandardCodesAndAdmitsUnknownOnes) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(418), "418 I'm a teapot");
  // A code without a standard name keeps its number and gets a placeholder, so the text is not
  // empty.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

}  // namespace
}  // namespace quillory::http
