#pragma once
// Whether something accepts TCP connections at an address, decided within a time limit.

#include <chrono>
#include <cstdint>
#include <string>

namespace quillory::platform {

// Connects to the IPv4 address and port, closing the connection at once if it is made. False on every
// failure: refused, timed out, unreachable, or an address that does not parse.
bool tcp_connects(const std::string& ipv4_address, std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace quillory::platform
