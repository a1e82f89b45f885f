#pragma once
// The commands a page may call about start-up. None of them fails.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/active_bundle.h"
#include "startup/launcher_host.h"

namespace quillory::startup {

// The store's current status in its JSON form.
nlohmann::ordered_json launcher_status(const LauncherHost& host);

// Asks for a new run (dropped while one runs); answers null at once.
nlohmann::ordered_json launcher_retry(const LauncherHandle& handle);

// {"activePath":…,"activeVersion":…,"manifestUrl":…} for the given active bundle, keys sorted.
nlohmann::ordered_json ota_status_json(const std::optional<ActiveBundle>& active, std::string_view manifest_url);

// The same for the installed bundle as the host's stage finds it at the moment of the call.
nlohmann::ordered_json ota_status(const LauncherHost& host);

}  // namespace quillory::startup
