#pragma once
// Windows only: the proxy a request takes as the user's Internet Options say, whether they name a proxy,
// ask for automatic detection (WPAD) or point to an auto-configuration script (PAC). The scripts are run
// by WinHTTP's automatic proxy functions, as every Windows program that follows the settings does.

#include <optional>
#include <string>

#include "base/url.h"

namespace quillory::http {

struct SystemProxySettings {
  bool auto_detect = false;
  std::string auto_config_url;  // the script's address
  std::string proxy;            // the named proxy list, used when there is no automatic answer
  std::string bypass;           // its bypass list
};

// The current user's settings; empty when they cannot be read.
SystemProxySettings user_proxy_settings();

struct ProxyChoice {
  std::string proxy;   // "host:port"
  std::string bypass;  // the bypass list that came with it: where a redirect may lead
};

// The proxy for `url`: the automatic configuration's answer when it is asked for and answers, else the
// named proxy; none for a direct connection (the script says so, the host is on the bypass list, or no
// proxy is set).
std::optional<ProxyChoice> choose_proxy(const ParsedUrl& url, const SystemProxySettings& settings);

}  // namespace quillory::http
