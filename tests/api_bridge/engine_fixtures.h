#pragma once
// Engines for the supervisor's tests: bundles whose server.js is one of the fixture scripts, and settings
// that give each test a port of its own.

#include <cstdint>
#include <filesystem>
#include <string>

#include "api_bridge/supervisor_settings.h"
#include "base/active_bundle.h"

namespace quillory::testing {

std::filesystem::path fixture_script(const std::string& name);

// A bundle directory under `dir` whose server.js is a copy of the fixture.
ActiveBundle make_bundle(const std::filesystem::path& dir, const std::string& fixture,
                         const std::string& version = "1.0.0");

// Settings for a test: its own port, no bundled runtime beside a (made-up) launcher, production timings.
api_bridge::SupervisorSettings test_settings(std::uint16_t port, const std::filesystem::path& launcher_dir);

}  // namespace quillory::testing
