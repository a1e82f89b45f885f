#include "platform/system_proxy.h"

#include "platform/win32.h"

#include <winhttp.h>

#include "platform/proxy_settings.h"

namespace quillory::http {
namespace {

// WinHTTP hands its texts over in memory the caller frees with GlobalFree.
class GlobalText {
 public:
  GlobalText() = default;
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  ~GlobalText() { ::GlobalFree(text_); }
  LPWSTR* out() { return &text_; }
  LPWSTR get() const { return text_; }
  std::string utf8() const { return text_ != nullptr ? platform::win32::to_utf8(text_) : std::string(); }

 private:
  LPWSTR text_ = nullptr;
};

// One session for the whole process: WinHTTP keeps in it what detection found and the script it fetched,
// so later requests do not search the network or fetch the script again. A script server that does not
// answer holds a request back for seconds at most.
HINTERNET auto_proxy_session() {
  static const HINTERNET session = [] {
    HINTERNET made =
        ::WinHttpOpen(L"Quillory", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (made != nullptr) ::WinHttpSetTimeouts(made, 5'000, 5'000, 5'000, 5'000);
    return made;
  }();
  return session;
}

struct AutomaticAnswer {
  bool answered = false;
  std::optional<ProxyChoice> choice;
};

std::optional<ProxyChoice> named_proxy(const ParsedUrl& url, const std::string& list, const std::string& bypass) {
  if (bypasses_proxy(bypass, url.host)) return std::nullopt;
  auto proxy = proxy_for_scheme(list, url.scheme);
  if (!proxy) return std::nullopt;
  return ProxyChoice{std::move(*proxy), bypass};
}

AutomaticAnswer ask_automatic_configuration(const ParsedUrl& url, const SystemProxySettings& settings) {
  HINTERNET session = auto_proxy_session();
  if (session == nullptr || (!settings.auto_detect && settings.auto_config_url.empty())) return {};
  const std::wstring script = platform::win32::to_wide(settings.auto_config_url);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (settings.auto_detect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!script.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script.c_str();
  }
  const std::wstring address = platform::win32::to_wide(url.text);
  WINHTTP_PROXY_INFO info{};
  BOOL found = ::WinHttpGetProxyForUrl(session, address.c_str(), &options, &info);
  // A script server that asks for a login gets the user's Windows login, but only once it has asked.
  if (!found && ::GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
    options.fAutoLogonIfChallenged = TRUE;
    found = ::WinHttpGetProxyForUrl(session, address.c_str(), &options, &info);
  }
  if (!found) return {};
  GlobalText proxy;
  GlobalText bypass;
  *proxy.out() = info.lpszProxy;
  *bypass.out() = info.lpszProxyBypass;
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || proxy.get() == nullptr) return {.answered = true};
  return {.answered = true, .choice = named_proxy(url, proxy.utf8(), bypass.utf8())};
}

}  // namespace

SystemProxySettings user_proxy_settings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
  GlobalText script;
  GlobalText proxy;
  GlobalText bypass;
  *script.out() = config.lpszAutoConfigUrl;
  *proxy.out() = config.lpszProxy;
  *bypass.out() = config.lpszProxyBypass;
  return SystemProxySettings{.auto_detect = config.fAutoDetect != FALSE,
                             .auto_config_url = script.utf8(),
                             .proxy = proxy.utf8(),
                             .bypass = bypass.utf8()};
}

std::optional<ProxyChoice> choose_proxy(const ParsedUrl& url, const SystemProxySettings& settings) {
  // Automatic configuration overrides the named proxy when it answers; when it finds nothing (no WPAD
  // server on this network, a script that cannot be fetched), the named proxy still serves, as in Windows.
  if (AutomaticAnswer automatic = ask_automatic_configuration(url, settings); automatic.answered) {
    return automatic.choice;
  }
  return named_proxy(url, settings.proxy, settings.bypass);
}

}  // namespace quillory::http
