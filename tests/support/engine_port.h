#pragma once
// The real engine port, 47147, as the tests that need it see it. The program clears that port before it
// starts an engine and stops whatever holds it, so a test that starts the program (or an engine on that
// port) first makes sure that nothing else holds it; CTest gives all of them the resource lock
// `engine_port`, so that they never run at the same time.

#include <optional>
#include <string>

namespace quillory::testing {

// Why the port cannot be used by a test now ("port 47147 is in use by pid [4120]; …"), or nothing when it
// is free.
std::optional<std::string> engine_port_in_use();

}  // namespace quillory::testing
