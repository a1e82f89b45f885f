// What the application log keeps of the start-up statuses.

#include <gtest/gtest.h>

#include "app/startup_stages.h"
#include "startup/ota_reporter.h"
#include "support/log_capture.h"

namespace quillory {
namespace {

using startup::LauncherPhase;

// The messages of the status records in the log, in order.
std::vector<std::string> logged_messages(const testing::LogCapture& log) {
  std::vector<std::string> messages;
  for (const auto& record : log.matching("launcher://status ")) {
    const auto status = nlohmann::json::parse(record.message.substr(record.message.find('{')));
    messages.push_back(status["message"].get<std::string>());
  }
  return messages;
}

TEST(StatusLog, KeepsEveryChangeOfPhaseAndTheDownloadsLastCountButNotItsSteps) {
  testing::LogCapture log;
  auto built = shell::Builder().build(shell::ShellConfig{});  // no display needed: nothing is shown
  ASSERT_TRUE(built && *built);
  const startup::Broadcast broadcast = broadcast_to_pages((*built)->handle());
  startup::StatusStore store;
  const startup::OtaReporter report = startup::make_ota_reporter(store, broadcast);

  constexpr std::uint64_t total = 10 * 1'048'576;
  report(startup::OtaChecking{});
  for (std::uint64_t done = 0; done < total; done += 65'536) report(startup::OtaDownloading{done, total});
  report(startup::OtaDownloading{total, total});
  report(startup::OtaInstalling{});
  startup::report_status(store, broadcast, LauncherPhase::starting, "Starting Quillory 1.4.2\u2026");
  startup::report_status(store, broadcast, LauncherPhase::error, "Quillory couldn't start", std::nullopt, "first");
  // A retry that fails the same way still leaves its error in the log.
  startup::report_status(store, broadcast, LauncherPhase::error, "Quillory couldn't start", std::nullopt, "second");

  EXPECT_EQ(logged_messages(log),
            (std::vector<std::string>{"Checking for updates\u2026", "Downloading Quillory engine\u2026 0 / 10 MB",
                                      "Downloading Quillory engine\u2026 10 / 10 MB", "Verifying and installing\u2026",
                                      "Starting Quillory 1.4.2\u2026", "Quillory couldn't start",
                                      "Quillory couldn't start"}));
  for (const auto& record : log.matching("launcher://status ")) {
    EXPECT_EQ(record.target, "quillory_desktop_lib");
    EXPECT_EQ(record.level, spdlog::level::debug);
  }
}

}  // namespace
}  // namespace quillory
