// Shared platform rules that run on both systems: how Windows command lines are quoted, the names of the
// instance objects, taskkill's arguments and the system proxy settings.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line_quoting.h"
#include "platform/file_name_key.h"
#include "platform/instance_names.h"
#include "platform/port_holders.h"
#include "platform/port_tools.h"
#include "platform/proxy_settings.h"

namespace quillory::platform {
namespace {

// Splits a command line as Microsoft's C runtime does for arguments after the program name, so each case
// checks the round trip and not only our own output.
std::vector<std::string> split_like_the_runtime(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  // Each pass reads one argument. Blanks at the end of the line lead to the break below, so they
  // do not add an empty argument.
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    // Quotes switch this on and off without adding a character. That is how a bare pair of quotes
    // yields an empty argument, which is still pushed.
    bool quoted = false;
    for (; i < line.size(); ++i) {
      // Backslashes are counted first because their meaning depends on whether a quote follows the
      // run.
      std::size_t slashes = 0;
      while (i < line.size() && line[i] == '\\') ++slashes, ++i;
      if (i < line.size() && line[i] == '"') {
        // Before a quote each pair of backslashes stands for one. An odd one left over makes the
        // quote literal: three backslashes and a quote give one backslash and a quote character.
        arg.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          arg += '"';
          continue;
        }
        // Inside quotes a doubled quote is one literal quote and the section stays open. The extra
        // step here and the loop's own step pass over both.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          ++i;
          continue;
        }
        quoted = !quoted;
        continue;
      }
      // No quote follows this run, so its backslashes are kept as they are.
      arg.append(slashes, '\\');
      // The run may have reached the end of the line, where line[i] must not be read.
      if (i >= line.size()) break;
      if (!quoted && (line[i] == ' ' || line[i] == '\t')) break;
      arg += line[i];
    }
    args.push_back(arg);
  }
  return args;
}

TEST(WindowsCommandLine, EveryArgumentArrivesUnchangedAndSeparate) {
  const std::vector<std::string> cases = {
      "--eval",
      "process.stdin.on('end',()=>process.exit(0));require(process.argv[1]);",
      R"(C:\Users\Ada Lovelace\AppData\Roaming\dev.quillory.desktop\bundles\v1.0.0\server.js)",
      "",
      R"(say "hi")",
      R"(trailing\)",
      R"(trailing space\ )",
      R"(back\\"quote)",
      "tab\there",
      "\xc3\xa9t\xc3\xa9 \xe2\x80\xa6",
  };
  for (const auto& argument : cases) {
    SCOPED_TRACE(argument);
    // The second argument guards the end of the first: a trailing backslash that escaped the
    // closing quote would pull "next" into it, and the count of three would fail.
    const std::string line = windows_command_line(R"(C:\Program Files\Quillory\node.exe)", {argument, "next"});
    const auto args = split_like_the_runtime(line);
    ASSERT_EQ(args.size(), 3u) << line;
    // The program path is split by the argument rules here. That works because it contains a space
    // but no quote and no backslash at its end.
    EXPECT_EQ(args[0], R"(C:\Program Files\Quillory\node.exe)");
    EXPECT_EQ(args[1], argument) << line;
    EXPECT_EQ(args[2], "next");
  }
}

TEST(WindowsCommandLine, PlainArgumentsStayUnquoted) {
  // Backslashes alone are no reason to quote.
  EXPECT_EQ(windows_command_line("node.exe", {"--eval", R"(C:\dir\server.js)"}), R"(node.exe --eval C:\dir\server.js)");
  EXPECT_EQ(quote_windows_argument(""), R"("")");
  // The space calls for quotes, and the final backslash is doubled so that it does not escape the
  // closing one.
  EXPECT_EQ(quote_windows_argument(R"(a b\)"), R"("a b\\")");
  // One backslash before a quote becomes three: two for the backslash itself and one for the
  // quote.
  EXPECT_EQ(quote_windows_argument(R"(a\"b)"), R"("a\\\"b")");
}

TEST(InstanceNames, AreTheIdentifierWithItsSuffixes) {
  const auto names = instance_names("dev.quillory.desktop");
  EXPECT_EQ(names.mutex, "dev.quillory.desktop-sim");
  EXPECT_EQ(names.window_class, "dev.quillory.desktop-sic");
  EXPECT_EQ(names.window_title, "dev.quillory.desktop-siw");
}

TEST(FileNameKey, FoldsCaseAsTheSystemsFileSystemsDo) {
  EXPECT_EQ(file_name_key("Server.JS"), file_name_key("server.js"));
  EXPECT_NE(file_name_key("a.js"), file_name_key("b.js"));
#ifdef _WIN32
  // NTFS folds every letter with a case, one character at a time.
  EXPECT_EQ(file_name_key("\u00c4rger.js"), file_name_key("\u00e4rger.js"));
  EXPECT_EQ(file_name_key("\u0391\u03b8\u03ae\u03bd\u03b1"), file_name_key("\u03b1\u0398\u0389\u039d\u0391"));
  EXPECT_NE(file_name_key("stra\u00dfe"), file_name_key("STRASSE"));
#else
  // Here only the ASCII pair at the top is folded; the same word with a capital and a small umlaut
  // gives two keys.
  EXPECT_NE(file_name_key("\u00c4rger.js"), file_name_key("\u00e4rger.js"));
#endif
}

// An empty result means that the holder may be stopped. Elevation lifts the system's own refusal,
// so the ownership check has to take its place, and an owner that cannot be read is spared like a
// stranger.
TEST(PortHolderOwners, RunningElevatedOnlyTheUsersOwnHoldersAreStopped) {
  struct Case {
    bool elevated;
    ProcessOwner owner;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {false, ProcessOwner::this_user, std::nullopt},
      {false, ProcessOwner::other_user, std::nullopt},  // the system refuses what is not ours
      {false, ProcessOwner::unknown, std::nullopt},
      {true, ProcessOwner::this_user, std::nullopt},
      {true, ProcessOwner::other_user, "it runs as another user"},
      {true, ProcessOwner::unknown, "its user cannot be read"},
  };
  for (const auto& [elevated, owner, reason] : cases) {
    EXPECT_EQ(reason_to_spare(elevated, owner), reason) << elevated << " " << static_cast<int>(owner);
  }
}

// /T includes the child processes and /F is added only for the forced call. The id is written as a
// signed number, so -7 keeps its sign.
TEST(TaskkillArguments, GentleThenForced) {
  EXPECT_EQ(taskkill_arguments(4120, false), (std::vector<std::string>{"/PID", "4120", "/T"}));
  EXPECT_EQ(taskkill_arguments(-7, true), (std::vector<std::string>{"/PID", "-7", "/T", "/F"}));
}

TEST(SystemProxySettings, PickTheSchemesProxyAndNeverProxyLoopback) {
  using http::no_proxy_list;
  using http::proxy_for_scheme;
  // An address without a scheme name serves the scheme asked for; entries with names are picked by
  // scheme, whether semicolons or spaces part them. If only other schemes are named, there is no
  // proxy.
  EXPECT_EQ(proxy_for_scheme("proxy.corp:8080", "https"), "proxy.corp:8080");
  EXPECT_EQ(proxy_for_scheme("http=web:80;https=secure:8443", "https"), "secure:8443");
  EXPECT_EQ(proxy_for_scheme("http=web:80 https=secure:8443", "http"), "web:80");
  EXPECT_EQ(proxy_for_scheme("ftp=files:21", "https"), std::nullopt);
  EXPECT_EQ(proxy_for_scheme("", "https"), std::nullopt);
  EXPECT_EQ(no_proxy_list(""), "127.0.0.1,localhost,::1");
  // Of several plain addresses the first is taken.
  EXPECT_EQ(proxy_for_scheme("first:3128;second:3128", "https"), "first:3128");
  EXPECT_EQ(no_proxy_list(""), "127.0.0.1,localhost,::1");
  // The loopback names stand in front even if the setting is empty. Address patterns become
  // networks with 8 bits for each fixed number, so 192.168.1.* gives /24. The entries <local>,
  // *build* and 300.* have no counterpart in the result; 300 is no valid part of an IPv4 address.
  EXPECT_EQ(no_proxy_list("<local>;*.corp.example; intranet;10.*;192.168.1.*;*build*;300.*"),
            "127.0.0.1,localhost,::1,.corp.example,intranet,10.0.0.0/8,192.168.1.0/24");
}

// This check works on the patterns themselves, so it also covers forms such as *build* that the
// converted list above leaves out.
TEST(SystemProxySettings, TheBypassListIsReadAsWindowsReadsIt) {
  struct Case {
    std::string_view list;
    std::string_view host;
    bool bypassed;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"<local>", "intranet", true},
           {"<local>", "updates.quillory.test", false},
           {"<local>", "[fe80::1]", false},
           {"*.corp.example", "dist.CORP.example", true},
           {"*.corp.example", "corp.example", false},
           {"*.corp.example", "dist.corp.example.evil.test", false},
           {"10.*", "10.1.2.3", true},
           {"10.*", "110.1.2.3", false},
           {"192.168.*.7", "192.168.40.7", true},
           {"*build*", "ci-build-3.corp", true},
           {"dist.corp.example", "DIST.corp.example", true},
           {"dist.corp.example", "dist.corp.example.", false},
           {"a.test; b.test\t*.c.test", "x.c.test", true},
           {"", "anything", false},
           {"*", "anything", true},
       }) {
    EXPECT_EQ(http::bypasses_proxy(c.list, c.host), c.bypassed) << c.list << " / " << c.host;
  }
}

}  // namespace
}  // namespace quillory::platform
