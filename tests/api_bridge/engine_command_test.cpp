// The engine process contract as the launcher builds it.

#include <gtest/gtest.h>

#include <algorithm>

#include "api_bridge/engine_command.h"
#include "platform/process_self.h"

namespace quillory::api_bridge {
namespace {

using Env = std::vector<std::string>;

// The same tests run on Windows, where ";" joins PATH entries.
const std::string kJoin(1, platform::path_list_separator());

std::optional<std::string> value_of(const Env& env, const std::string& name) {
  std::optional<std::string> found;
  for (const auto& entry : env) {
    if (entry.starts_with(name + "=")) {
      EXPECT_FALSE(found) << name << " is set twice";
      found = entry.substr(name.size() + 1);
    }
  }
  return found;
}

TEST(BootstrapScript, IsTheOneLineThatEndsTheEngineWithItsInput) {
  EXPECT_EQ(BOOTSTRAP_SCRIPT.size(), 138u);
  EXPECT_EQ(BOOTSTRAP_SCRIPT.find_first_of(" \""), std::string_view::npos);
}

TEST(EnginePathValue, PutsTheRuntimeDirectoryFirst) {
  EXPECT_EQ(engine_path_value("/opt/quillory/node", "/usr/bin:/bin"), "/opt/quillory" + kJoin + "/usr/bin:/bin");
  EXPECT_EQ(engine_path_value("node", "/usr/bin:/bin"), "/usr/bin:/bin");
  EXPECT_EQ(engine_path_value("node", std::nullopt), "");
  // Without an inherited PATH no empty entry (which would mean the working directory) is added.
  EXPECT_EQ(engine_path_value("/opt/quillory/node", std::nullopt), "/opt/quillory");
  EXPECT_EQ(engine_path_value("/opt/quillory/node", ""), "/opt/quillory");
  EXPECT_EQ(engine_path_value("/opt/quillory/node", std::string("/usr/\xff/bin")), "/opt/quillory");
}

TEST(EngineEnvironment, ForcesTheContractValuesAndDropsTheRemovedNames) {
  const Env inherited = {"HOME=/home/ada",
                         "PATH=/usr/bin",
                         "HOSTNAME=workstation",
                         "PORT=8080",
                         "NODE_ENV=development",
                         "QUILLORY_HOME=/elsewhere",
                         "QUILLORY_BUNDLE_VERSION=0.0.1",
                         "__CFBundleIdentifier=com.example",
                         "XPC_SERVICE_NAME=0",
                         "__CF_USER_TEXT_ENCODING=0x1F5:0:0",
                         "XPC_SERVICE_NAME=again",
                         "LANG=C.UTF-8",
                         "ODD_ENTRY_WITHOUT_VALUE"};
  const Env env = engine_environment(inherited, "/opt/quillory/node", "/home/ada/.local/share/dev.quillory.desktop",
                                     "1.4.0", 47147);

  EXPECT_EQ(value_of(env, "PATH"), "/opt/quillory" + kJoin + "/usr/bin");
  EXPECT_EQ(value_of(env, "HOSTNAME"), "127.0.0.1");
  EXPECT_EQ(value_of(env, "PORT"), "47147");
  EXPECT_EQ(value_of(env, "NODE_ENV"), "production");
  EXPECT_EQ(value_of(env, "QUILLORY_HOME"), "/home/ada/.local/share/dev.quillory.desktop");
  EXPECT_EQ(value_of(env, "QUILLORY_BUNDLE_VERSION"), "1.4.0");
  for (const char* removed : {"__CFBundleIdentifier", "XPC_SERVICE_NAME", "__CF_USER_TEXT_ENCODING"}) {
    EXPECT_EQ(value_of(env, removed), std::nullopt) << removed;
  }
  EXPECT_EQ(value_of(env, "HOME"), "/home/ada");
  EXPECT_EQ(value_of(env, "LANG"), "C.UTF-8");
  EXPECT_NE(std::find(env.begin(), env.end(), "ODD_ENTRY_WITHOUT_VALUE"), env.end());
}

TEST(EngineSpawnRequest, RunsServerJsUnderTheBootstrapInTheBundle) {
  const auto request = engine_spawn_request(
      EngineCommand{"node", "/data/bundles/v1.4.0 beta", "/data", "1.4.0", 47147}, {"PATH=/usr/bin"});
  EXPECT_EQ(request.program, "node");
  ASSERT_EQ(request.arguments.size(), 3u);
  EXPECT_EQ(request.arguments[0], "--eval");
  EXPECT_EQ(request.arguments[1], BOOTSTRAP_SCRIPT);
  // Compared as paths: Windows joins the name with "\".
  EXPECT_EQ(std::filesystem::path(request.arguments[2]), std::filesystem::path("/data/bundles/v1.4.0 beta/server.js"));
  EXPECT_EQ(request.working_directory, "/data/bundles/v1.4.0 beta");
  EXPECT_EQ(value_of(request.environment, "PATH"), "/usr/bin");
}

}  // namespace
}  // namespace quillory::api_bridge
