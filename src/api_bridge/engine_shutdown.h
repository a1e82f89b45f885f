#pragma once
// The one engine process the launcher owns, and stopping it.

namespace quillory::api_bridge {

// Closes the engine's standard input, waits up to 1.5 s, then kills it. Never fails; safe from any thread,
// any number of times; returns at once when no engine runs.
void stop_server();

}  // namespace quillory::api_bridge
