#pragma once
// Which processes Windows' `netstat -ano` shows listening on a TCP port. The table comes in the console's
// code page and the user's language; only the protocol, the two addresses and the process id are read,
// and those are ASCII in every language.

#include <cstdint>
#include <string_view>
#include <vector>

namespace quillory::platform {

// The process ids of the lines that have exactly five fields, a protocol starting with "TCP", a local
// address ending with ":<port>", a foreign address ending with ":0" (a listener, IPv4 or IPv6) and a
// signed 32-bit decimal id; ascending, without duplicates, and without `own_pid`, the caller's own id.
// The state column is not read, so a localized state of one word is fine and one of two words is not.
// Fields are split at Unicode whitespace as the output decodes from UTF-8, invalid bytes being
// ordinary characters. Never fails: anything else gives no ids.
std::vector<std::int32_t> netstat_listening_pids(std::string_view output, std::uint16_t port, std::int32_t own_pid);

}  // namespace quillory::platform
