/*
 * Tests a local HTTPS server that hands out a folder of bundles, from its pure rules up to the
 * complete serve command. The rule tests call single functions for names, pacing, ranges and log
 * lines without opening a socket. The fixture makes certificates and a served folder, starts
 * servers on them and collects a record of each request through a callback. That callback runs
 * while the test thread is busy as a client, so the records are shared under a mutex and tests
 * wait for them. The last tests go through the command line.
 */
#include "bundle_tool/dev_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "bundle_manager/download.h"
#include "bundle_tool/cli.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "support/temp_home.h"

namespace quillory::bundle_tool {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

TEST(DevServerRules, OnlyPlainNamesInsideTheFolderAreServed) {
  // A path is accepted only as one slash and a plain name. It is not normalised first: /a/../b.zip
  // is refused although it would resolve to b.zip. The last case spells an accented letter as two
  // UTF-8 bytes, which are refused as well.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"/manifest-linux-x64.json", "manifest-linux-x64.json"},
      {"/engine-1.2.3+build_7.zip", "engine-1.2.3+build_7.zip"},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"engine.zip", std::nullopt},
      {"/..", std::nullopt},
      {"/../secret", std::nullopt},
      {"/a/../b.zip", std::nullopt},
      {"/sub/engine.zip", std::nullopt},
      {"/.hidden", std::nullopt},
      {"/a b.zip", std::nullopt},
      {"/a\\b", std::nullopt},
      {"/a\nb", std::nullopt},
      {"/caf\xc3\xa9.zip", std::nullopt},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(served_file_name(path), name) << path;
}

TEST(DevServerRules, PacingSpreadsTheBytesEvenlyOverThePace) {
  // The arguments are the bytes sent so far, the total and the pace. The result is the share of
  // the pace that belongs to that position: 250 of 1000 bytes over 4000 ms gives 1000 ms.
  EXPECT_EQ(paced_send_time(0, 1000, 4000ms), 0ms);
  EXPECT_EQ(paced_send_time(250, 1000, 4000ms), 1000ms);
  EXPECT_EQ(paced_send_time(1000, 1000, 4000ms), 4000ms);
  // A position past the end is held at the full pace, and a total of zero gives 0 ms where a plain
  // division would fail.
  EXPECT_EQ(paced_send_time(2000, 1000, 4000ms), 4000ms);
  EXPECT_EQ(paced_send_time(10, 0, 4000ms), 0ms);
  EXPECT_EQ(paced_send_time(500, 1000, 0ms), 0ms);
  EXPECT_TRUE(is_paced_file("engine-1.0.0.zip"));
  EXPECT_FALSE(is_paced_file("manifest-linux-x64.json"));
}

TEST(DevServerRules, ServesOneRangeOfBytesAndTheWholeFileForAnythingElse) {
  using Kind = ByteRange::Kind;
  // The file has 1000 bytes, so the last position is 999. A part is given as start and length, and
  // both ends of a requested range count: 400-499 is 100 bytes from 400. An end past the file is
  // cut back, so 400-5000 gives 600 bytes, and a suffix such as -100 starts at 900. The empty
  // braces stand for the whole file, the answer to a field that is malformed, reversed or asks for
  // several ranges.
  const std::pair<std::string_view, ByteRange> cases[] = {
      {"bytes=0-", {Kind::part, 0, 1000}},
      {"bytes=400-", {Kind::part, 400, 600}},
      {"bytes=400-499", {Kind::part, 400, 100}},
      {"bytes=999-999", {Kind::part, 999, 1}},
      {"bytes=400-5000", {Kind::part, 400, 600}},
      {"bytes=-100", {Kind::part, 900, 100}},
      {"bytes=-5000", {Kind::part, 0, 1000}},
      {"bytes=1000-", {Kind::unsatisfiable}},
      {"bytes=-0", {Kind::unsatisfiable}},
      {"bytes=500-400", {}},
      {"bytes=0-1,5-9", {}},
      {"bytes=abc-", {}},
      {"bytes=+4-", {}},
      {"items=0-1", {}},
      {"", {}},
  };
  for (const auto& [field, range] : cases) EXPECT_EQ(requested_range(field, 1000), range) << field;
  // An empty file has no first byte, so even a range starting at 0 cannot be met.
  EXPECT_EQ(requested_range("bytes=0-", 0), ByteRange{Kind::unsatisfiable});
}

TEST(DevServerRules, OneRequestIsOneLineWithAMillisecondTimeStamp) {
  // 5 March 2024, 14:07:09.045 UTC
  const auto arrived = std::chrono::system_clock::time_point(1709647629045ms);
  RequestRecord record{.arrived = arrived,
                       .method = "GET",
                       .path = "/engine-1.0.0.zip",
                       .status = 200,
                       .bytes_sent = 34567,
                       .duration = 4003ms};
  // Nothing follows the duration here, which shows that a record counts as complete unless it is
  // told otherwise.
  EXPECT_EQ(format_request_line(record), "2024-03-05T14:07:09.045Z GET /engine-1.0.0.zip 200 34567 bytes 4003 ms");
  record.complete = false;
  // A path with a space or a line break is quoted and escaped. Otherwise a client could split one
  // request over two log lines or shift the fields behind the path.
  record.path = "/x\ny z";
  EXPECT_EQ(format_request_line(record),
            "2024-03-05T14:07:09.045Z GET \"/x\\ny z\" 200 34567 bytes 4003 ms incomplete");
}

// A served folder with a manifest and an archive, and certificates a client is told to trust.
class DevServerTest : public ::testing::Test {
 protected:
  testing::TempHome home;
  fs::path folder = home.root() / "public";
  TlsFiles tls;
  std::string archive;

  // Guards records, which the server's callback appends to while a test may be reading.
  std::mutex records_mutex;
  std::vector<RequestRecord> records;

  void SetUp() override {
    auto made = make_tls_certificates(home.root() / "tls");
    // The failure has to stop the setup here, since the next line dereferences the result.
    ASSERT_TRUE(made) << made.error();
    tls = *made;
    // The pattern repeats every 251 bytes, which divides neither 20000 nor 30000, the offsets
    // where the tests resume. A part sent from the wrong place therefore does not match: byte 0 is
    // 0, while byte 30000 is 164.
    for (int i = 0; i < 40000; ++i) archive.push_back(static_cast<char>(i * 7 % 251));
    testing::write_file(folder / "manifest-linux-x64.json", R"({"version":"1.0.0"})");
    testing::write_file(folder / "engine-1.0.0.zip", archive);
  }

  std::unique_ptr<DevServer> start(milliseconds pace = 0ms, std::optional<int> drop_at_percent = std::nullopt) {
    auto server = DevServer::start(DevServerOptions{.folder = folder,
                                                    .tls = tls,
                                                    .pace = pace,
                                                    .drop_at_percent = drop_at_percent,
                                                    .on_request = [this](const RequestRecord& record) {
                                                      // The callback uses members of the fixture. That
                                                      // holds because each test keeps its server in a
                                                      // local variable, which is destroyed before the
                                                      // fixture is.
                                                      std::lock_guard lock(records_mutex);
                                                      records.push_back(record);
                                                    }});
    EXPECT_TRUE(server) << server.error();
    // Returns null after a failed start, so callers assert on the pointer before they use it.
    return server ? std::move(*server) : nullptr;
  }

  http::ClientOptions trusting() const {
    // The test root is unknown to the system, so it is passed along with each request. Reading the
    // file at each call picks up whatever certificates the fixture made.
    return http::ClientOptions{.request_timeout = 60s, .extra_ca_pem = testing::read_file(tls.ca_file)};
  }

  // The record of a finished request; records arrive once the answer is complete, so wait a little.
  std::optional<RequestRecord> record_for(const std::string& path) {
    // The steady clock keeps the deadline right even if the system time is changed during the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        // The lock covers only the search and is released before the sleep, or the callback could
        // not add the record being waited for. If a path was requested several times, the first
        // record is returned.
        std::lock_guard lock(records_mutex);
        for (const RequestRecord& record : records) {
          if (record.path == path) return record;
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }
};

TEST_F(DevServerTest, ServesTheManifestAndArchivesToAClientThatTrustsItsRoot) {
  auto server = start();
  ASSERT_TRUE(server);
  // The port is read from the server and not fixed in the test.
  EXPECT_EQ(server->base_url(), "https://127.0.0.1:" + std::to_string(server->port()));

  auto manifest = http::get(server->base_url() + "/manifest-linux-x64.json", trusting());
  ASSERT_TRUE(manifest) << manifest.error().text;
  EXPECT_EQ(manifest->status, 200);
  EXPECT_EQ(manifest->body, R"({"version":"1.0.0"})");

  auto download = http::get(server->base_url() + "/engine-1.0.0.zip", trusting());
  ASSERT_TRUE(download) << download.error().text;
  EXPECT_EQ(download->status, 200);
  EXPECT_EQ(download->content_length, archive.size());
  EXPECT_EQ(download->body, archive);

  // The name localhost is in the certificate too.
  auto by_name =
      http::get("https://localhost:" + std::to_string(server->port()) + "/manifest-linux-x64.json", trusting());
  ASSERT_TRUE(by_name) << by_name.error().text;

  const auto record = record_for("/engine-1.0.0.zip");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->method, "GET");
  EXPECT_EQ(record->status, 200);
  EXPECT_EQ(record->bytes_sent, archive.size());
  EXPECT_TRUE(record->complete);

  // Without the extra root, the system's roots alone do not trust it.
  auto untrusted =
      http::get(server->base_url() + "/manifest-linux-x64.json", http::ClientOptions{.request_timeout = 60s});
  ASSERT_FALSE(untrusted);
  // The error is of the request itself and not an HTTP status: the TLS handshake fails before an
  // answer exists.
  EXPECT_EQ(untrusted.error().kind, http::ErrorKind::request);
}

TEST_F(DevServerTest, NothingOutsideTheFolderIsServed) {
  testing::write_file(home.root() / "secret.txt", "secret");
  testing::write_file(folder / ".hidden", "secret");
  // The link has an acceptable name and lies in the folder, but its target does not, so checking
  // the name alone would let the content out.
  fs::create_symlink(home.root() / "secret.txt", folder / "linked.zip");
  fs::create_directories(folder / "sub");
  testing::write_file(folder / "sub" / "inner.zip", "inner");
  auto server = start();
  ASSERT_TRUE(server);

  // Percent-encoded dots and slashes reach the server as they are and are decoded there.
  for (const std::string path : {"/%2e%2e/secret.txt", "/%2E%2E%2Fsecret.txt", "/..%2fsecret.txt", "/.hidden",
                                 "/linked.zip", "/sub", "/sub/inner.zip", "/sub%2finner.zip", "/missing.zip", "/"}) {
    auto answer = http::get(server->base_url() + path, trusting());
    ASSERT_TRUE(answer) << path << ": " << answer.error().text;
    EXPECT_EQ(answer->status, 404) << path;
    EXPECT_EQ(answer->body.find("secret"), std::string::npos) << path;
  }
  // The record holds the decoded path, so the request for /%2e%2e/secret.txt is found under
  // /../secret.txt.
  EXPECT_EQ(record_for("/../secret.txt")->status, 404);
}

TEST_F(DevServerTest, ListensOnLoopbackOnly) {
  auto server = start();
  ASSERT_TRUE(server);
  // The kernel's table of IPv4 sockets: the listening one on this port is bound to 127.0.0.1, and no
  // IPv6 socket listens on it.
  const auto listening_addresses = [&](const char* table) {
    std::vector<std::string> addresses;
    std::ifstream in(table);
    std::string line;
    // The first line of the table holds the column titles.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const auto colon = local.rfind(':');
      // State 0A is a listening socket. The local address reads like 0100007F:1F90, with the port
      // in hexadecimal after the colon, here 8080, hence base 16 in the conversion.
      if (state == "0A" && colon != std::string::npos &&
          std::stoul(local.substr(colon + 1), nullptr, 16) == server->port()) {
        addresses.push_back(local.substr(0, colon));
      }
    }
    return addresses;
  };
  EXPECT_EQ(listening_addresses("/proc/net/tcp"), std::vector<std::string>{"0100007F"});
  EXPECT_TRUE(listening_addresses("/proc/net/tcp6").empty());

  // A second server cannot share the port.
  auto second = DevServer::start(DevServerOptions{.folder = folder, .tls = tls, .port = server->port()});
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("cannot listen on 127.0.0.1:"), std::string::npos) << second.error();
}

TEST_F(DevServerTest, APacedArchiveArrivesInStepsOverThePaceAndTheManifestAtOnce) {
  auto server = start(1500ms);
  ASSERT_TRUE(server);
  auto manifest = http::get(server->base_url() + "/manifest-linux-x64.json", trusting());
  ASSERT_TRUE(manifest) << manifest.error().text;

  const auto began = std::chrono::steady_clock::now();
  auto stream = http::open(server->base_url() + "/engine-1.0.0.zip", trusting());
  ASSERT_TRUE(stream) << stream.error().text;
  std::string body;
  int reads = 0;
  // The buffer is larger than the archive, so a server sending everything at once could be read in
  // very few calls. More than five reads show that the data came in steps.
  std::vector<std::uint8_t> buffer(256 * 1024);
  for (;;) {
    auto got = stream->read(buffer);
    ASSERT_TRUE(got) << got.error().text;
    // A read of zero bytes marks the end of the body.
    if (*got == 0) break;
    body.append(reinterpret_cast<const char*>(buffer.data()), *got);
    ++reads;
  }
  EXPECT_EQ(body, archive);
  EXPECT_GT(reads, 5);
  // A lower bound only: pacing makes the download last at least the pace.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 1400ms);
  // The limit is 100 ms below the pace to allow for rounding in the timing.
  EXPECT_GE(record_for("/engine-1.0.0.zip")->duration, 1400ms);
  EXPECT_LT(record_for("/manifest-linux-x64.json")->duration, 1400ms);
}

TEST_F(DevServerTest, AnswersARangeOfTheSameArchiveOnly) {
  auto server = start();
  ASSERT_TRUE(server);
  const std::string url = server->base_url() + "/engine-1.0.0.zip";
  auto whole = http::open(url, trusting());
  ASSERT_TRUE(whole) << whole.error().text;
  EXPECT_EQ(whole->head().field("accept-ranges"), "bytes");
  // The tag of the current archive is sent back below in If-Range, which asks for the range only
  // if the file is still the same.
  const auto etag = whole->head().field("etag");
  ASSERT_TRUE(etag);

  struct Case {
    std::string name;
    http::RequestFields fields;
    long status;
    std::string body;
    // Empty means that the answer must not have the field at all.
    std::optional<std::string> content_range;
  };
  // The last 10000 of the 40000 bytes, positions 30000 to 39999.
  const std::string tail = archive.substr(30000);
  const std::vector<Case> cases = {
      {"the rest", {"Range: bytes=30000-"}, 206, tail, "bytes 30000-39999/40000"},
      {"the rest of the same archive",
       {"Range: bytes=30000-", "If-Range: " + *etag},
       206,
       tail,
       "bytes 30000-39999/40000"},
      {"the rest of another archive", {"Range: bytes=30000-", "If-Range: \"0-0\""}, 200, archive, std::nullopt},
      {"past the end", {"Range: bytes=40000-"}, 416, "range not satisfiable\n", "bytes */40000"},
  };
  for (const Case& c : cases) {
    auto stream = http::open(url, trusting(), c.fields);
    ASSERT_TRUE(stream) << c.name << ": " << stream.error().text;
    EXPECT_EQ(stream->head().status, c.status) << c.name;
    EXPECT_EQ(stream->head().field("content-range"), c.content_range) << c.name;
    EXPECT_EQ(http::read_to_end(*stream).value_or("failed"), c.body) << c.name;
  }
}

TEST_F(DevServerTest, ADroppedDownloadIsResumedByTheLauncher) {
  // No pacing, and the connection is cut after 50 percent of the archive, which is 20000 bytes.
  auto server = start(0ms, 50);
  ASSERT_TRUE(server);
  const std::string url = server->base_url() + "/engine-1.0.0.zip";
  bundle_manager::DownloadLimits limits;
  // Replaces the wait between attempts so that the retry happens at once.
  limits.sleep = [](milliseconds) {};
  auto downloaded = bundle_manager::download_bundle(
      bundle_manager::OtaManifest{"1.0.0", std::nullopt, url, "", "", archive.size()},
      [](const bundle_manager::OtaEvent&) {}, bundle_manager::DistributionAccess{testing::read_file(tls.ca_file)},
      limits);
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(std::string(downloaded->bytes.begin(), downloaded->bytes.end()), archive);

  // A request's record comes once its answer has ended.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // A unique_lock, because it has to be released around each sleep to let the callback in. It is
  // declared after the server and so is released before the server is destroyed.
  std::unique_lock lock(records_mutex);
  while (records.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    lock.unlock();
    std::this_thread::sleep_for(20ms);
    lock.lock();
  }
  // Exactly two requests: the one that was cut and one that fetched the rest. The second is
  // answered with 206 and runs to its end, so the drop setting does not cut the resumed half
  // again.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].status, 200);
  EXPECT_EQ(records[0].bytes_sent, archive.size() / 2);
  EXPECT_FALSE(records[0].complete);
  EXPECT_EQ(records[1].status, 206);
  EXPECT_EQ(records[1].bytes_sent, archive.size() / 2);
  EXPECT_TRUE(records[1].complete);
}

TEST_F(DevServerTest, StoppingCutsAPacedDownloadShort) {
  // At this pace the download would outlast the 30 seconds record_for waits, so a record can only
  // arrive in time if stop interrupts the pacing.
  auto server = start(std::chrono::minutes(10));
  ASSERT_TRUE(server);
  auto stream = http::open(server->base_url() + "/engine-1.0.0.zip", trusting());
  // Once open has returned, the answer has begun, so stop meets a download in progress.
  ASSERT_TRUE(stream) << stream.error().text;
  server->stop();
  const auto record = record_for("/engine-1.0.0.zip");
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->complete);
  EXPECT_LT(record->bytes_sent, archive.size());
}

// The command line, run as its own program: the ready line, one line per request, an orderly stop.
TEST_F(DevServerTest, TheServeCommandPrintsOneLinePerRequestAndStopsOnSigterm) {
  const fs::path out = home.root() / "serve.out";
  const fs::path err = home.root() / "serve.err";
  // Standard output goes to a file that the test can read while the program runs. O_CLOEXEC keeps
  // the descriptor itself from passing to other programs, and the parent closes its copy after the
  // spawn.
  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  auto child = platform::spawn(
      platform::SpawnRequest{.program = QUILLORY_BUNDLE_TOOL,
                             .arguments = {"serve", folder.string(), "--tls-dir", (home.root() / "serve-tls").string(),
                                           "--pace-seconds", "0.5"},
                             .environment = platform::current_environment(),
                             .stdout_fd = out_fd,
                             .stderr_fd = err_fd});
  ::close(out_fd);
  ::close(err_fd);
  ASSERT_TRUE(child) << child.error();

  // The newline is part of the pattern, so a line that is only half written does not match with a
  // port number cut short.
  const std::regex ready("serving .* at (https://127\\.0\\.0\\.1:[0-9]+)\n");
  std::smatch match;
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The file is read again on each round until the ready line appears, the time is up or the
  // program has ended. An early exit thus fails quickly, with its error output shown below. The
  // match points into text, which must stay alive and unchanged until the address is copied out.
  while (!std::regex_search(text = testing::read_file(out), match, ready) &&
         std::chrono::steady_clock::now() < deadline && !child->try_wait()) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(std::regex_search(text, match, ready)) << text << testing::read_file(err);
  const std::string base_url = match[1];

  // The command makes its own certificates in the folder given by --tls-dir, so the client trusts
  // the root found there and not the one made by the fixture.
  auto download =
      http::get(base_url + "/engine-1.0.0.zip",
                http::ClientOptions{.request_timeout = 60s,
                                    .extra_ca_pem = testing::read_file(home.root() / "serve-tls" / "ca.pem")});
  ASSERT_TRUE(download) << download.error().text;
  EXPECT_EQ(download->body, archive);

  ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
  // Exit status 0 shows that the program handled the signal and ended by itself instead of being
  // killed by it. Waiting here also means that the output is final when it is read next.
  EXPECT_EQ(child->wait(), platform::ExitStatus::exited(0));
  // The leading newline puts the request on a line of its own after the ready line. The newline
  // right after ms rules out a line marked incomplete.
  EXPECT_TRUE(std::regex_search(
      testing::read_file(out),
      std::regex(
          "\n[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z GET /engine-1\\.0\\.0\\.zip 200 40000 "
          "bytes [0-9]+ ms\n")))
      << testing::read_file(out);
  // The note about the new certificate goes to standard error, apart from the request lines.
  EXPECT_NE(testing::read_file(err).find("made the root certificate"), std::string::npos);
}

TEST(ServeCommand, RefusesAnotherAddressAndBadSettings) {
  testing::TempHome home;
  fs::create_directories(home.root() / "public");
  const std::string folder = (home.root() / "public").string();
  const std::string tls = (home.root() / "tls").string();
  // Each case pairs the arguments with the expected status and message. An unknown or missing
  // option gives 2, while a known option with an unusable value, or a folder that does not exist,
  // gives 1. Port 70000 is above the highest possible port, 65535.
  const std::pair<std::vector<std::string>, std::pair<int, std::string>> cases[] = {
      {{"serve", folder, "--tls-dir", tls, "--host", "0.0.0.0"}, {2, "unknown option --host"}},
      {{"serve", folder}, {2, "missing option --tls-dir"}},
      {{"serve", folder, "--tls-dir", tls, "--port", "70000"}, {1, "is not a port number"}},
      {{"serve", folder, "--tls-dir", tls, "--pace-seconds", "-1"}, {1, "is not a number of seconds"}},
      {{"serve", folder, "--tls-dir", tls, "--pace-seconds", "soon"}, {1, "is not a number of seconds"}},
      {{"serve", (home.root() / "absent").string(), "--tls-dir", tls}, {1, "is not a folder"}},
  };
  for (const auto& [args, expected] : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(run_cli(args, out, err), expected.first) << expected.second;
    EXPECT_NE(err.str().find(expected.second), std::string::npos) << err.str();
  }
  // Settings are checked before certificates are made, so a refused command leaves no new folder
  // behind.
  EXPECT_FALSE(fs::exists(tls));
}

}  // namespace
}  // namespace quillory::bundle_tool
