// The other process of the program's Windows tests: one start of the program as far as the single-instance
// guard goes, without a window.
//   guarded <identifier> <record file> <wait ms>: the guard with that wait for the lock's holder, then a
//   stand-in for the start-up run that writes "start-up" to the record; it runs until a hand-over
//   arrives, writes "hand-over" and ends with 0. A start that hands over writes nothing and ends with 0;
//   one whose guard fails writes "failed: <why>" and ends with 1.

#include <fstream>
#include <string>

#include "app/instance_handover.h"
#include "shell/application.h"

namespace {

void record(const std::string& file, const std::string& line) {
  std::ofstream(file, std::ios::app | std::ios::binary) << line << "\n";
}

int guarded(const std::string& identifier, const std::string& record_file, int wait_ms) {
  quillory::shell::Builder builder;
  builder.plugin(quillory::instance_handover_plugin({
      .identifier = identifier,
      .on_handover =
          [record_file](const quillory::shell::AppHandle& app, const quillory::Handover&) {
            record(record_file, "hand-over");
            app.request_exit(0);
          },
      .listen_wait = std::chrono::milliseconds(wait_ms),
  }));
  builder.setup([record_file](const quillory::shell::AppHandle&) { record(record_file, "start-up"); });
  auto built = builder.build(quillory::shell::ShellConfig{});
  if (!built) {
    record(record_file, "failed: " + built.error());
    return 1;
  }
  if (!*built) return 0;
  return (*built)->run({});
}

}  // namespace

int main(int argc, char** argv) {
  const std::string part = argc > 1 ? argv[1] : "";
  if (part == "guarded" && argc == 5) return guarded(argv[2], argv[3], std::stoi(argv[4]));
  return 64;
}
