// Spawning children: errors from the spawn itself, and a standard input only the launcher can end.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/processes.h"
#include "support/temp_home.h"

namespace quillory::platform {
namespace {

namespace fs = std::filesystem;

TEST(Spawn, ReportsWhyAProgramCouldNotBeRun) {
  testing::TempHome home;
  const fs::path node = testing::system_node();
  testing::write_file(home.root() / "not-executable", "#!/bin/sh\n");
  // This directory is not created, so a bare program name has nowhere to be found.
  home.set_env("PATH", (home.root() / "empty").string());

  struct Case {
    const char* what;
    SpawnRequest request;
    std::string error;
  };
  // A missing working directory gives the same error 2 as a missing program, so the text alone
  // does not tell which of the two was absent.
  const Case cases[] = {
      {"bare name not on PATH", {.program = "node"}, "No such file or directory (os error 2)"},
      {"missing path", {.program = home.root() / "missing" / "node"}, "No such file or directory (os error 2)"},
      {"missing working directory",
       {.program = node, .working_directory = home.root() / "missing"},
       "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto child = spawn(c.request);
    ASSERT_FALSE(child) << c.what;
    EXPECT_EQ(child.error(), c.error) << c.what;
  }
  if (::geteuid() != 0) {
    auto child = spawn({.program = home.root() / "not-executable"});
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error(), "Permission denied (os error 13)");
  }
}

TEST(Spawn, OtherChildrenDoNotInheritTheStandardInputPipe) {
  testing::TempHome home;
  const auto script = home.root() / "wait_for_eof.js";
  // Exit code 7 sets an end of input apart from a normal end (0) and an uncaught exception (1).
  // The line goes out after the handler is in place, so seeing it means the script is ready.
  testing::write_file(script,
                      "process.stdin.on('end',()=>process.exit(7));process.stdin.resume();"
                      "process.stdout.write('waiting\\n');");
  auto first = testing::start_node(script, {}, home.root() / "first.out");
  // A second child started while the first runs must not hold the first one's pipe open.
  auto second = testing::start_node(script, {}, home.root() / "second.out");
  ASSERT_TRUE(testing::eventually([&] { return testing::read_file(home.root() / "first.out") == "waiting\n"; }));
  ASSERT_TRUE(testing::eventually([&] { return testing::read_file(home.root() / "second.out") == "waiting\n"; }));

  // Both scripts are running by now. If the second child held a copy of the first pipe's write
  // end, this close would bring no end of input and the wait below would time out.
  first.get().close_stdin();
  ASSERT_TRUE(testing::eventually([&] { return first.get().try_wait().has_value(); }));
  // The exit was already reported once above, so the status must survive being asked for again.
  EXPECT_EQ(first.get().try_wait(), ExitStatus::exited(7));
  EXPECT_EQ(second.get().try_wait(), std::nullopt);
}

}  // namespace
}  // namespace quillory::platform
