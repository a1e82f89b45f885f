// A stand-in launcher for the test that kills a launcher: starts one engine, says so, and waits to be killed.
// Arguments: bundle directory, bundle version, port, file to create once the engine is ready.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "api_bridge/engine_launch.h"

int main(int argc, char** argv) {
  using namespace quillory;
  if (argc != 5) return 2;
  api_bridge::SupervisorSettings settings;
  settings.port = static_cast<std::uint16_t>(std::stoi(argv[3]));
  settings.launcher_executable = std::string(argv[4]) + ".no-runtime-here/quillory";
  const auto started =
      api_bridge::start_server(BuildSettings{.website = "quillory.example"}, ActiveBundle{argv[2], argv[1]}, settings);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 1;
  }
  std::ofstream(argv[4]) << "ready\n";
  for (;;) ::pause();
}
