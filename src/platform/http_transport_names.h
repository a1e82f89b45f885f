#pragma once

namespace quillory::http {

// Loopback is never sent through a proxy: the engine there is this machine's own.
inline constexpr const char* kNeverProxied = "127.0.0.1,localhost,::1";

}  // namespace quillory::http
