// The engine process contract as the launcher builds it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "api_bridge/engine_command.h"
#include "platform/process_self.h"

namespace quillory::api_bridge {
namespace {

using Env = std::vector<std::string>;

// The same tests run on Windows, where ";" joins PATH entries.
const std::string kJoin(1, platform::path_list_separator());

// Reads one variable from a list of NAME=value entries, matching the case of the name exactly on
// every platform. An absent variable gives nothing, which differs from one set to an empty value.
std::optional<std::string> value_of(const Env& env, const std::string& name) {
  std::optional<std::string> found;
  for (const auto& entry : env) {
    // The equals sign is part of the match, so looking for NODE_OPTIONS does not find
    // NODE_OPTIONS_NOTE.
    if (entry.starts_with(name + "=")) {
      // An EXPECT, because gtest's fatal ASSERT macros need a function that returns void.
      EXPECT_FALSE(found) << name << " is set twice";
      found = entry.substr(name.size() + 1);
    }
  }
  return found;
}

TEST(BootstrapScript, IsTheOneLineThatEndsTheEngineWithItsInput) {
  // Pins the length, so that an edit to the script does not pass unnoticed.
  EXPECT_EQ(BOOTSTRAP_SCRIPT.size(), 138u);
  // Without spaces or double quotes the script needs no quoting where arguments are joined into
  // one command line, as on Windows.
  EXPECT_EQ(BOOTSTRAP_SCRIPT.find_first_of(" \""), std::string_view::npos);
}

// The value is the directory of the runtime, the separator and the inherited PATH; each part drops
// out, along with its separator, when it is missing.
TEST(EnginePathValue, PutsTheRuntimeDirectoryFirst) {
  EXPECT_EQ(engine_path_value("/opt/quillory/node", "/usr/bin:/bin"), "/opt/quillory" + kJoin + "/usr/bin:/bin");
  // A bare program name has no directory to put first, so the inherited value passes through
  // unchanged.
  EXPECT_EQ(engine_path_value("node", "/usr/bin:/bin"), "/usr/bin:/bin");
  EXPECT_EQ(engine_path_value("node", std::nullopt), "");
  // Without an inherited PATH no empty entry (which would mean the working directory) is added.
  EXPECT_EQ(engine_path_value("/opt/quillory/node", std::nullopt), "/opt/quillory");
  EXPECT_EQ(engine_path_value("/opt/quillory/node", ""), "/opt/quillory");
  // The byte 0xFF cannot occur in UTF-8. Such a PATH is left out as a whole, not just its broken
  // entry.
  EXPECT_EQ(engine_path_value("/opt/quillory/node", std::string("/usr/\xff/bin")), "/opt/quillory");
}

// The inherited list holds a conflicting value for each name the contract sets, the names to be
// removed (one of them twice, so that removing just the first match would fail), and entries that
// must survive.
TEST(EngineEnvironment, ForcesTheContractValuesAndDropsTheRemovedNames) {
  const Env inherited = {"HOME=/home/ada",
                         "PATH=/usr/bin",
                         "HOSTNAME=workstation",
                         "PORT=8080",
                         "NODE_ENV=development",
                         "QUILLORY_HOME=/elsewhere",
                         "QUILLORY_BUNDLE_VERSION=0.0.1",
                         "QUILLORY_TOKEN=of-another-start",
                         "__CFBundleIdentifier=com.example",
                         "XPC_SERVICE_NAME=0",
                         "__CF_USER_TEXT_ENCODING=0x1F5:0:0",
                         "XPC_SERVICE_NAME=again",
                         "LANG=C.UTF-8",
                         "ODD_ENTRY_WITHOUT_VALUE"};
  const Env env = engine_environment(inherited, "/opt/quillory/node", "/home/ada/.local/share/dev.quillory.desktop",
                                     "1.4.0", 47147, "5e3c");

  EXPECT_EQ(value_of(env, "PATH"), "/opt/quillory" + kJoin + "/usr/bin");
  EXPECT_EQ(value_of(env, "HOSTNAME"), "127.0.0.1");
  EXPECT_EQ(value_of(env, "PORT"), "47147");
  EXPECT_EQ(value_of(env, "NODE_ENV"), "production");
  EXPECT_EQ(value_of(env, "QUILLORY_HOME"), "/home/ada/.local/share/dev.quillory.desktop");
  EXPECT_EQ(value_of(env, "QUILLORY_BUNDLE_VERSION"), "1.4.0");
  EXPECT_EQ(value_of(env, "QUILLORY_TOKEN"), "5e3c");
  // Without a token of its own, the engine gets none at all.
  EXPECT_EQ(value_of(engine_environment(inherited, "node", "/data", "1.4.0", 47147), "QUILLORY_TOKEN"), std::nullopt);
  for (const char* removed : {"__CFBundleIdentifier", "XPC_SERVICE_NAME", "__CF_USER_TEXT_ENCODING"}) {
    EXPECT_EQ(value_of(env, removed), std::nullopt) << removed;
  }
  EXPECT_EQ(value_of(env, "HOME"), "/home/ada");
  EXPECT_EQ(value_of(env, "LANG"), "C.UTF-8");
  // value_of cannot find an entry without an equals sign, so the whole text is searched for.
  EXPECT_NE(std::find(env.begin(), env.end(), "ODD_ENTRY_WITHOUT_VALUE"), env.end());
}

// Covers variables that make Node.js or the dynamic loader run foreign code or relax its checks,
// next to similar names that have to stay.
TEST(EngineEnvironment, DropsWhatLoadsCodeIntoTheEngineAndNamesIt) {
  const Env inherited = {"NODE_OPTIONS=--inspect=0.0.0.0:9229",
                         "NODE_PATH=/tmp/modules",
                         "NODE_REPL_EXTERNAL_MODULE=/tmp/repl.js",
                         "NODE_TLS_REJECT_UNAUTHORIZED=0",
                         "LD_PRELOAD=/tmp/hook.so",
                         "LD_LIBRARY_PATH=/tmp/lib",
                         "LD_AUDIT=/tmp/audit.so",
                         "DYLD_INSERT_LIBRARIES=/tmp/hook.dylib",
                         "node_options=--require /tmp/x.js",  // NODE_OPTIONS on Windows only
                         "NODE_EXTRA_CA_CERTS=/etc/corporate-root.pem",
                         "NODE_OPTIONS_NOTE=not an option",
                         "HOME=/home/ada"};
  // Vectors compare in order, so the names are expected in the order of the inherited list, not
  // sorted. The lower-case name comes last there too, which is why it can be appended on Windows.
  std::vector<std::string> dropped = {
      "NODE_OPTIONS",    "NODE_PATH", "NODE_REPL_EXTERNAL_MODULE", "NODE_TLS_REJECT_UNAUTHORIZED", "LD_PRELOAD",
      "LD_LIBRARY_PATH", "LD_AUDIT",  "DYLD_INSERT_LIBRARIES"};
#ifdef _WIN32
  dropped.push_back("node_options");
#endif
  EXPECT_EQ(injection_variables(inherited), dropped);

  const Env env = engine_environment(inherited, "/opt/quillory/node", "/data", "1.4.0", 47147);
  // Uses the function's own answer as the list, so reported and removed names cannot drift apart.
  for (const auto& name : injection_variables(inherited)) EXPECT_EQ(value_of(env, name), std::nullopt) << name;
  EXPECT_EQ(value_of(env, "NODE_EXTRA_CA_CERTS"), "/etc/corporate-root.pem");
  // The name merely begins with NODE_OPTIONS: that one has to match whole, not as a prefix.
  EXPECT_EQ(value_of(env, "NODE_OPTIONS_NOTE"), "not an option");
  EXPECT_EQ(value_of(env, "HOME"), "/home/ada");
}

TEST(EngineEnvironment, ComparesNamesAsTheSystemDoes) {
  const Env inherited = {"Path=/usr/bin", "Port=8080", "NODE_env=development", "Quillory_Home=/elsewhere"};
  const Env env = engine_environment(inherited, "/opt/quillory/node", "/data", "1.4.0", 47147);
  // Every name a variable has, in upper case, to count how often the system would find it.
  std::vector<std::string> upper;
  for (const auto& entry : env) {
    std::string name = entry.substr(0, entry.find('='));
    // The parameter is an unsigned char because toupper is undefined for negative values other
    // than EOF, which a plain char can hold.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    upper.push_back(name);
  }
#ifdef _WIN32
  // Windows ignores case in names: the inherited spellings are the variables the contract replaces.
  for (const char* name : {"PATH", "PORT", "NODE_ENV", "QUILLORY_HOME"}) {
    // Two would mean that an inherited spelling was left beside the contract's own; none, that the
    // replacement was lost.
    EXPECT_EQ(std::count(upper.begin(), upper.end(), name), 1) << name;
  }
  EXPECT_EQ(value_of(env, "PATH"), "/opt/quillory" + kJoin + "/usr/bin");
  EXPECT_EQ(value_of(env, "PORT"), "47147");
#else
  // Linux does not: `Path` is another variable, and the engine's PATH starts without an inherited one.
  EXPECT_EQ(std::count(upper.begin(), upper.end(), "PATH"), 2);
  EXPECT_EQ(value_of(env, "PATH"), "/opt/quillory");
  // The inherited port stays under its own spelling, beside the contract's PORT.
  EXPECT_EQ(value_of(env, "Port"), "8080");
#endif
}

// The directory name contains a space, to show that the paths are passed as they are, without
// quotes or escapes.
TEST(EngineSpawnRequest, RunsServerJsUnderTheBootstrapInTheBundle) {
  const auto request = engine_spawn_request(EngineCommand{"node", "/data/bundles/v1.4.0 beta", "/data", "1.4.0", 47147},
                                            {"PATH=/usr/bin"});
  EXPECT_EQ(request.program, "node");
  // Fatal, since the checks below index the arguments.
  ASSERT_EQ(request.arguments.size(), 3u);
  EXPECT_EQ(request.arguments[0], "--eval");
  EXPECT_EQ(request.arguments[1], BOOTSTRAP_SCRIPT);
  // Compared as paths: Windows joins the name with "\".
  EXPECT_EQ(std::filesystem::path(request.arguments[2]), std::filesystem::path("/data/bundles/v1.4.0 beta/server.js"));
  EXPECT_EQ(request.working_directory, "/data/bundles/v1.4.0 beta");
  // The program is a bare `node`, so no directory is put in front of the inherited PATH.
  EXPECT_EQ(value_of(request.environment, "PATH"), "/usr/bin");
}

}  // namespace
}  // namespace quillory::api_bridge
