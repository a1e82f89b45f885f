/*
 * Copies a fixture script into a bundle directory as its server.js, so that a test can start an
 * engine whose behaviour it chose.
 */
#include "engine_fixtures.h"

#include "support/temp_home.h"

namespace quillory::testing {

namespace fs = std::filesystem;

fs::path fixture_script(const std::string& name) { return fs::path(QUILLORY_API_BRIDGE_FIXTURES) / name; }

ActiveBundle make_bundle(const fs::path& dir, const std::string& fixture, const std::string& version) {
  write_file(dir / "server.js", read_file(fixture_script(fixture)));
  return ActiveBundle{version, dir};
}

api_bridge::SupervisorSettings test_settings(std::uint16_t port, const fs::path& launcher_dir) {
  api_bridge::SupervisorSettings settings;
  settings.port = port;
  // Just a path: a test that wants a runtime beside it creates the directory itself.
  settings.launcher_executable = launcher_dir / "quillory";
  return settings;
}

}  // namespace quillory::testing
