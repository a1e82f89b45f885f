/*
 * Performs one blocking GET over a plain socket and cuts the answer into status, two headers and
 * body. A call splits the address with a regex, resolves the host as IPv4, sends one request and
 * reads until the peer closes, a read fails or the size limit is met. Failures on the way leave
 * the result as it was made, with status 0, so a caller has a single case to test. It touches no
 * webview state, which lets the webview run it on a thread of its own.
 */
#include "webview2_standin/fetch.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <regex>

#include "webview2_standin/channel.h"

namespace quillory::standin {
namespace {

constexpr std::size_t kMostBytes = 256 * 1024;
constexpr DWORD kTimeoutMs = 5000;

// The name goes into the pattern as it stands, so it must hold no regex characters. Case is
// ignored, the first match wins, and a missing header gives an empty string.
std::string header(const std::string& head, const char* name) {
  const std::regex line(std::string(R"((?:^|\r\n))") + name + R"(\s*:\s*([^\r\n]*))", std::regex::icase);
  std::smatch match;
  return std::regex_search(head, match, line) ? match[1].str() : std::string();
}

}  // namespace

// Winsock, not WinHTTP: the shell loads the loader from its own folder only, and then Windows finds only
// the system's known DLLs for it, which WinHTTP is not. HTTP/1.0, so that the answer ends with the
// connection and is never chunked.
Fetched fetch(const std::wstring& uri, const std::string& cookie) {
  Fetched fetched;
  static const std::regex parts(R"(^http://([^/:]+)(?::(\d+))?(/[^#]*)?)", std::regex::icase);
  const std::string address = narrow(uri);
  std::smatch match;
  // An address with another scheme stops here with status 0. The path pattern ends at '#', so
  // "/a?b=1#c" is requested as "/a?b=1".
  if (!std::regex_search(address, match, parts)) return fetched;
  const std::string host = match[1].str();
  const std::string port = match[2].matched ? match[2].str() : "80";
  const std::string path = match[3].matched ? match[3].str() : "/";

  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return fetched;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) == 0 && found != nullptr) {
    const SOCKET connection = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&kTimeoutMs), sizeof(kTimeoutMs));
    if (connection != INVALID_SOCKET &&
        ::connect(connection, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0) {
      const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + host + ":" + port + "\r\nAccept: */*\r\n" +
                                  (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n";
      std::string answer;
      if (::send(connection, request.data(), static_cast<int>(request.size()), 0) == static_cast<int>(request.size())) {
        char buffer[8192];
        int read = 0;
        // The limit counts the headers too and is tested before each read, so the answer can pass
        // it by up to 8191 bytes. A timeout ends the loop like a close does, and what has arrived
        // is kept.
        while (answer.size() < kMostBytes && (read = ::recv(connection, buffer, sizeof(buffer), 0)) > 0)
          answer.append(buffer, read);
      }
      const auto head_end = answer.find("\r\n\r\n");
      static const std::regex status_line(R"(^HTTP/\d\.\d (\d{3}))");
      std::smatch status;
      if (head_end != std::string::npos && std::regex_search(answer, status, status_line)) {
        const std::string head = answer.substr(0, head_end);
        fetched.status = std::stoi(status[1].str());
        fetched.content_type = header(head, "Content-Type");
        fetched.location = header(head, "Location");
        fetched.body = answer.substr(head_end + 4);
      }
    }
    if (connection != INVALID_SOCKET) ::closesocket(connection);
    ::freeaddrinfo(found);
  }
  ::WSACleanup();
  return fetched;
}

}  // namespace quillory::standin
