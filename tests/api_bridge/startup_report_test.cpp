// The parts of a failed start's message: how the engine ended and the end of its log.

#include <csignal>

#include <gtest/gtest.h>

#include "api_bridge/startup_report.h"
#include "support/temp_home.h"

namespace quillory::api_bridge {
namespace {

using platform::ExitStatus;

TEST(ExitStatusText, NamesTheCodeOrTheSignal) {
  EXPECT_EQ(exit_status_text(ExitStatus::exited(1)), "exit code: 1");
  EXPECT_EQ(exit_status_text(ExitStatus::exited(0)), "exit code: 0");
  EXPECT_EQ(exit_status_text(ExitStatus::exited(static_cast<int>(0xC0000005u))), "exit code: 0xc0000005");
  EXPECT_EQ(exit_status_text(ExitStatus::exited(static_cast<int>(0x80000000u))), "exit code: 0x80000000");
  EXPECT_EQ(exit_status_text(ExitStatus::exited(0x7fffffff)), "exit code: 2147483647");
  EXPECT_EQ(exit_status_text(ExitStatus::signaled(11)), "signal: 11 (SIGSEGV)");
  EXPECT_EQ(exit_status_text(ExitStatus::signaled(9)), "signal: 9 (SIGKILL)");
  EXPECT_EQ(exit_status_text(ExitStatus::signaled(SIGRTMIN + 1)), "signal: " + std::to_string(SIGRTMIN + 1));
}

TEST(LogTailText, ShowsTheLastTwelveLinesAndWhereTheLogIs) {
  std::string forty;
  for (int i = 1; i <= 40; ++i) forty += "line " + std::to_string(i) + "\n";
  std::string expected;
  for (int i = 29; i <= 40; ++i) expected += (i > 29 ? "\n" : "") + ("line " + std::to_string(i));
  EXPECT_EQ(log_tail_text(forty, "/data/logs/server.log"), expected + "\n\n(full log: /data/logs/server.log)");

  struct Case {
    const char* what;
    std::string content;
    std::string lines;
  };
  const Case cases[] = {
      {"CR LF line ends", "a\r\nb\r\n", "a\nb"},
      {"last line without a line end", "a\nb", "a\nb"},
      {"blank lines inside are kept, nothing is trimmed", "  a\n\n b \n", "  a\n\n b "},
      {"a lone CR inside a line stays", "a\rb\n", "a\rb"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_tail_text(c.content, "/l"), c.lines + "\n\n(full log: /l)") << c.what;
  }
}

TEST(LogTailText, BlankLogPointsToTheFile) {
  // Blank by the Unicode White_Space property: a vertical tab and a next-line character count too.
  for (const char* blank : {"", "\n", " \n\t\r\n\n", "\u3000\n", "\v\n", "\u0085", " \f\u00a0\u2028\n"}) {
    EXPECT_EQ(log_tail_text(blank, "/data/logs/server.log"), "(no server output; see /data/logs/server.log)")
        << '"' << blank << '"';
  }
  // Only the last twelve lines count: output followed by twelve blank lines is blank.
  EXPECT_EQ(log_tail_text("boom\n" + std::string(12, '\n'), "/l"), "(no server output; see /l)");
  // Look-alikes without the property are output: a zero-width space, a NUL.
  EXPECT_EQ(log_tail_text("\u200b\n", "/l"), "\u200b\n\n(full log: /l)");
  using namespace std::string_literals;
  EXPECT_EQ(log_tail_text(" \0 "s, "/l"), " \0 \n\n(full log: /l)"s);
}

TEST(ServerLogTail, UnreadableOrNonUtf8LogCountsAsEmpty) {
  testing::TempHome home;
  const auto log = home.root() / "server.log";
  EXPECT_EQ(server_log_tail(log), "(no server output; see " + log.string() + ")");

  testing::write_file(log, "ok\n\xff\xfe broken\n");
  EXPECT_EQ(server_log_tail(log), "(no server output; see " + log.string() + ")");

  testing::write_file(log, std::string("with a NUL \0 byte\n", 18));
  EXPECT_EQ(server_log_tail(log), std::string("with a NUL \0 byte", 17) + "\n\n(full log: " + log.string() + ")");
}

}  // namespace
}  // namespace quillory::api_bridge
