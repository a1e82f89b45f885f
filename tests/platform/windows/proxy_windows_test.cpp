// The user's proxy on Windows, against WinHTTP's automatic proxy functions and libcurl as they run (under
// Wine here): an auto-configuration script served on loopback chooses the proxy per address, a script
// that cannot be fetched leaves the named proxy in charge, and a request set up from the user's settings
// goes through the proxy and offers the Windows login when the proxy asks for one.

#include <winsock2.h>
#include <ws2tcpip.h>
#define SECURITY_WIN32
#include <curl/curl.h>
#include <security.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/url.h"
#include "platform/http_client.h"
#include "platform/system_proxy.h"
#include "platform/win32.h"

namespace quillory::http {
namespace {

using namespace std::chrono_literals;

ParsedUrl url(std::string_view text) {
  auto parsed = parse_url(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(ParsedUrl{});
}

// A proxy of the test's own on loopback: it serves the auto-configuration script at /proxy.pac, answers
// every proxied request itself with "through the proxy", and when it asks for a login, answers 407 until
// a request carries a Proxy-Authorization. It keeps the request lines and authorizations it saw.
class FakeProxy {
 public:
  enum class Login { asked, not_asked };
  explicit FakeProxy(Login login) : asks_for_login_(login == Login::asked) {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    int size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_all(); });
  }
  FakeProxy(const FakeProxy&) = delete;
  FakeProxy& operator=(const FakeProxy&) = delete;
  ~FakeProxy() {
    stopping_ = true;
    ::closesocket(listener_);
    acceptor_.join();
    for (std::thread& connection : connections_) connection.join();
    ::WSACleanup();
  }

  std::string address() const { return fmt::format("127.0.0.1:{}", port_); }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::vector<std::string> authorizations() const {
    std::lock_guard lock(mutex_);
    return authorizations_;
  }

 private:
  void accept_all() {
    for (;;) {
      SOCKET client = ::accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      connections_.emplace_back([this, client] { serve(client); });
    }
  }

  // A client may keep its connection for further requests (WinHTTP does, for half a minute): reads wait
  // a moment at a time, so that the proxy can end without it.
  void serve(SOCKET client) {
    const DWORD moment_ms = 100;
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&moment_ms), sizeof moment_ms);
    serve_requests(client);
    ::closesocket(client);
  }

  void serve_requests(SOCKET client) {
    std::string received;
    char buffer[4096];
    for (;;) {
      std::size_t end;
      while ((end = received.find("\r\n\r\n")) == std::string::npos) {
        const int got = ::recv(client, buffer, sizeof buffer, 0);
        if (got < 0 && ::WSAGetLastError() == WSAETIMEDOUT && !stopping_) continue;
        if (got <= 0) return;
        received.append(buffer, static_cast<std::size_t>(got));
      }
      const std::string head = received.substr(0, end);
      received.erase(0, end + 4);
      const std::string request_line = head.substr(0, head.find("\r\n"));
      std::optional<std::string> authorization = header(head, "proxy-authorization");
      std::string answer;
      if (request_line.starts_with("GET /proxy.pac ")) {
        answer = reply("200 OK", "application/x-ns-proxy-autoconfig", script());
      } else {
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request_line);
          if (authorization) authorizations_.push_back(*authorization);
        }
        if (asks_for_login_ && !authorization) {
          answer =
              "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Negotiate\r\n"
              "Proxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n";
        } else {
          answer = reply("200 OK", "text/plain", "through the proxy");
        }
      }
      ::send(client, answer.data(), static_cast<int>(answer.size()), 0);
    }
  }

  static std::optional<std::string> header(const std::string& head, std::string_view name) {
    std::size_t start = head.find("\r\n");
    while (start != std::string::npos) {
      start += 2;
      const std::size_t end = head.find("\r\n", start);
      const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
      const std::size_t colon = line.find(':');
      if (colon == name.size() && _strnicmp(line.c_str(), name.data(), name.size()) == 0) {
        return line.substr(line.find_first_not_of(' ', colon + 1));
      }
      start = end;
    }
    return std::nullopt;
  }

  static std::string reply(std::string_view status, std::string_view type, std::string_view body) {
    return fmt::format("HTTP/1.1 {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n\r\n{}", status, type, body.size(),
                       body);
  }

  std::string script() const {
    return fmt::format(
        "function FindProxyForURL(url, host) {{\n"
        "  if (host == \"direct.quillory.test\") return \"DIRECT\";\n"
        "  return \"PROXY 127.0.0.1:{}; DIRECT\";\n"
        "}}\n",
        port_);
  }

  bool asks_for_login_;
  SOCKET listener_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> connections_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<std::string> authorizations_;
};

using Login = FakeProxy::Login;

TEST(SystemProxy, TheAutoConfigurationScriptChoosesPerAddressAndTheNamedProxyServesWhenItCannotBeHad) {
  FakeProxy proxy(Login::not_asked);
  const SystemProxySettings scripted{.auto_config_url = fmt::format("http://{}/proxy.pac", proxy.address()),
                                     .proxy = "named.quillory.test:8080"};
  const auto chosen = choose_proxy(url("https://dist.quillory.test/update/manifest.json"), scripted);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->proxy, proxy.address());
  EXPECT_EQ(choose_proxy(url("https://direct.quillory.test/bundle.zip"), scripted), std::nullopt);

  // Nothing answers at the script's address: the named proxy serves, bypass list and all.
  const SystemProxySettings unreachable{.auto_config_url = "http://127.0.0.1:9/proxy.pac",
                                        .proxy = "named.quillory.test:8080",
                                        .bypass = "*.corp.test;<local>"};
  const auto named = choose_proxy(url("https://dist.quillory.test/update/manifest.json"), unreachable);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->proxy, "named.quillory.test:8080");
  EXPECT_EQ(choose_proxy(url("https://dist.corp.test/m.json"), unreachable), std::nullopt);
  EXPECT_EQ(choose_proxy(url("https://intranet/m.json"), unreachable), std::nullopt);
  EXPECT_EQ(choose_proxy(url("https://dist.quillory.test/m.json"), SystemProxySettings{}), std::nullopt);
}

// The user's settings as Internet Options keep them: the connection settings block under the current
// user's key. Put back as they were when the test ends.
class UserProxySettings : public ::testing::Test {
 protected:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
  static constexpr const wchar_t* kValue = L"DefaultConnectionSettings";

  void SetUp() override {
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    DWORD size = 0;
    if (::RegQueryValueExW(key_, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      saved_.emplace(size, '\0');
      ::RegQueryValueExW(key_, kValue, nullptr, nullptr, reinterpret_cast<BYTE*>(saved_->data()), &size);
    }
  }
  void TearDown() override {
    if (saved_) {
      ::RegSetValueExW(key_, kValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(saved_->data()),
                       static_cast<DWORD>(saved_->size()));
    } else {
      ::RegDeleteValueW(key_, kValue);
    }
    ::RegCloseKey(key_);
  }

  // The block's layout: a version, a change counter, the flags, then the proxy list, the bypass list and
  // the script's address, each a length and its bytes.
  void set(std::uint32_t flags, std::string_view proxy, std::string_view bypass, std::string_view script) {
    std::string block;
    const auto add_number = [&block](std::uint32_t number) {
      block.append(reinterpret_cast<const char*>(&number), sizeof number);
    };
    const auto add_text = [&](std::string_view text) {
      add_number(static_cast<std::uint32_t>(text.size()));
      block.append(text);
    };
    add_number(0x46);
    add_number(1);
    add_number(flags);
    add_text(proxy);
    add_text(bypass);
    add_text(script);
    block.append(32, '\0');
    ASSERT_EQ(::RegSetValueExW(key_, kValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(block.data()),
                               static_cast<DWORD>(block.size())),
              ERROR_SUCCESS);
  }

  static constexpr std::uint32_t kDirect = 0x1;
  static constexpr std::uint32_t kNamedProxy = 0x2;
  static constexpr std::uint32_t kScript = 0x4;

  HKEY key_ = nullptr;
  std::optional<std::string> saved_;
};

TEST_F(UserProxySettings, ARequestGoesThroughTheProxyTheyNameOrTheirScriptChooses) {
  FakeProxy proxy(Login::not_asked);
  set(kDirect | kScript, "", "", fmt::format("http://{}/proxy.pac", proxy.address()));
  EXPECT_EQ(user_proxy_settings().auto_config_url, fmt::format("http://{}/proxy.pac", proxy.address()));
  auto answer = get("http://dist.quillory.test/update/manifest.json", {.request_timeout = 20s});
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->body, "through the proxy");
  EXPECT_EQ(proxy.requests(), std::vector<std::string>{"GET http://dist.quillory.test/update/manifest.json HTTP/1.1"});

  // A named proxy with a bypass list: the listed host goes direct, so the proxy never hears of it.
  set(kDirect | kNamedProxy, proxy.address(), "*.skip.test", "");
  auto named = get("http://dist.quillory.test/m.json", {.request_timeout = 10s});
  ASSERT_TRUE(named) << named.error().text;
  EXPECT_EQ(named->body, "through the proxy");
  auto direct = get("http://dist.skip.test/m.json", {.request_timeout = 10s});
  EXPECT_FALSE(direct);
  EXPECT_EQ(proxy.requests().size(), 2u);
}

bool system_has_security_package(const wchar_t* name) {
  PSecPkgInfoW info = nullptr;
  if (::QuerySecurityPackageInfoW(const_cast<wchar_t*>(name), &info) != SEC_E_OK) return false;
  ::FreeContextBuffer(info);
  return true;
}

TEST_F(UserProxySettings, AProxyThatAsksForALoginIsOfferedTheWindowsLogin) {
  const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW);
  EXPECT_NE(curl->features & CURL_VERSION_SSPI, 0) << "this libcurl cannot use the Windows login";
  EXPECT_NE(curl->features & CURL_VERSION_NTLM, 0);
  EXPECT_NE(curl->features & CURL_VERSION_SPNEGO, 0);

  FakeProxy proxy(Login::asked);
  set(kDirect | kNamedProxy, proxy.address(), "", "");
  auto answer = get("http://dist.quillory.test/update/manifest.json", {.request_timeout = 20s});
  ASSERT_TRUE(answer) << answer.error().text;
  // Wine has no NTLM package (it would need Samba's winbind) and no Kerberos ticket to offer, so there the
  // proxy's refusal reaches the caller; Windows offers the login.
  if (!system_has_security_package(L"NTLM")) {
    EXPECT_EQ(answer->status, 407);
    return;
  }
  const auto authorizations = proxy.authorizations();
  ASSERT_FALSE(authorizations.empty()) << "the proxy's 407 was not answered with a login";
  EXPECT_TRUE(authorizations.front().starts_with("Negotiate ") || authorizations.front().starts_with("NTLM "))
      << authorizations.front();
}

}  // namespace
}  // namespace quillory::http
