/*
 * Pins the exact values the launcher reports: status JSON, sequence numbers, megabyte figures, the
 * status made from an update event, and the answer about the active bundle. JSON is compared as
 * dumped text, so key order and number format count as well as content. An update event is turned
 * into a phase, a message and an optional fraction; a report then takes the next number in the
 * store and is handed to the broadcast. These tests call the functions directly, with no pipeline
 * or window behind them.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "startup/launcher_commands.h"
#include "startup/launcher_status.h"
#include "startup/ota_reporter.h"
#include "startup/status_store.h"

namespace quillory::startup {
namespace {

using bundle_manager::OtaChecking;
using bundle_manager::OtaDownloading;
using bundle_manager::OtaEvent;
using bundle_manager::OtaInstalling;

// Absent progress and detail are written as null and not left out, so a reader finds the same keys
// either way. Markup in the detail passes through unescaped, which leaves its display to whoever
// shows it.
TEST(LauncherStatusJson, KeysInOrderWithNullsForAbsentValues) {
  EXPECT_EQ(to_json(LauncherStatus{}).dump(),
            R"({"seq":0,"phase":"checking","message":"","progress":null,"detail":null})");
  EXPECT_EQ(
      to_json(
          {.seq = 7, .phase = LauncherPhase::error, .message = "Quillory couldn't start", .detail = "bad <b>thing</b>"})
          .dump(),
      R"({"seq":7,"phase":"error","message":"Quillory couldn't start","progress":null,"detail":"bad <b>thing</b>"})");
}

// JSON has no NaN or infinity, so both become null, the same as no progress. Whole numbers keep
// their decimal point, as in 1.0.
TEST(LauncherStatusJson, ProgressIsShortestRoundTripAndNullWhenNotFinite) {
  const std::pair<double, const char*> cases[] = {{0.375, "0.375"},
                                                  {0.1, "0.1"},
                                                  {1.0, "1.0"},
                                                  {0.0, "0.0"},
                                                  {1.0 / 3.0, "0.3333333333333333"},
                                                  {std::numeric_limits<double>::quiet_NaN(), "null"},
                                                  {std::numeric_limits<double>::infinity(), "null"}};
  for (auto [value, text] : cases) {
    EXPECT_EQ(to_json({.phase = LauncherPhase::downloading, .progress = value})["progress"].dump(), text) << value;
  }
}

TEST(LauncherStatusJson, PhaseNames) {
  // These names are what the pages receive as the phase, so changing one changes the message
  // format.
  const std::pair<LauncherPhase, const char*> cases[] = {
      {LauncherPhase::checking, "checking"},     {LauncherPhase::downloading, "downloading"},
      {LauncherPhase::installing, "installing"}, {LauncherPhase::starting, "starting"},
      {LauncherPhase::ready, "ready"},           {LauncherPhase::error, "error"}};
  for (auto [phase, text] : cases) EXPECT_EQ(phase_text(phase), text);
}

// The number moves on with each report, whether or not the broadcast succeeds: two reports on a
// new store give 1 and 2.
TEST(StatusStore, StartsAtSequenceZeroAndCountsEveryReport) {
  StatusStore store;
  EXPECT_EQ(store.snapshot(), LauncherStatus{});

  std::vector<std::string> sent;
  // Collects event name and payload before failing, so the test sees what was handed over even
  // though delivery is refused.
  Broadcast broadcast = [&](std::string_view event, const nlohmann::ordered_json& payload) -> Status {
    sent.push_back(std::string(event) + " " + payload.dump());
    return fail("no page listens");  // a failed broadcast changes nothing
  };
  report_status(store, broadcast, LauncherPhase::checking, "a");
  // The empty fifth argument is the progress, passed to reach the detail after it.
  report_status(store, broadcast, LauncherPhase::error, "b", std::nullopt, "why");
  EXPECT_EQ(store.snapshot().seq, 2u);
  EXPECT_EQ(store.snapshot().detail, "why");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], R"(launcher://status {"seq":1,"phase":"checking","message":"a","progress":null,"detail":null})");
  EXPECT_EQ(sent[1], R"(launcher://status {"seq":2,"phase":"error","message":"b","progress":null,"detail":"why"})");
}

TEST(MebibyteFigures, RoundToNearestWithTiesToEven) {
  // The unit is 1,048,576 bytes. The ties are 524,288 (0.5, to 0), 1,572,864 (1.5, to 2),
  // 2,621,440 (2.5, to 2) and 5,767,168 (5.5, to 6); rounding halves up would give 1 and 3 for the
  // first and third.
  const std::pair<std::uint64_t, const char*> cases[] = {{0, "0"},           {1'048'575, "1"},       {524'288, "0"},
                                                         {1'572'864, "2"},   {2'621'440, "2"},       {5'767'168, "6"},
                                                         {10'485'760, "10"}, {1'073'741'824, "1024"}};
  for (auto [bytes, text] : cases) EXPECT_EQ(format_mebibytes(bytes), text) << bytes;
}

TEST(OtaEventStatus, EachEventBecomesItsStatus) {
  using U = StatusUpdate;
  // The fraction is done over total, held to at most 1: 3 of 8 gives 0.375, 9 of 8 gives 1.0. The
  // text is rounded separately from the fraction: 3,932,160 bytes are 3.75 units and show as 4,
  // while the bar stands at 0.375. Without a total the message shows just the amount received.
  const std::pair<OtaEvent, U> cases[] = {
      {OtaChecking{}, U{LauncherPhase::checking, "Checking for updates\u2026", std::nullopt}},
      {OtaInstalling{}, U{LauncherPhase::installing, "Verifying and installing\u2026", std::nullopt}},
      // Unpacking is counted under the same message; nothing is a fraction of zero bytes.
      {OtaInstalling{.unpacked = 0, .total = 8}, U{LauncherPhase::installing, "Verifying and installing\u2026", 0.0}},
      {OtaInstalling{.unpacked = 3, .total = 8}, U{LauncherPhase::installing, "Verifying and installing\u2026", 0.375}},
      {OtaInstalling{.unpacked = 9, .total = 8}, U{LauncherPhase::installing, "Verifying and installing\u2026", 1.0}},
      {OtaInstalling{.unpacked = 0, .total = 0},
       U{LauncherPhase::installing, "Verifying and installing\u2026", std::nullopt}},
      {OtaDownloading{3'000'000, std::nullopt},
       U{LauncherPhase::downloading, "Downloading Quillory engine\u2026 3 MB", std::nullopt}},
      {OtaDownloading{0, 10'485'760},
       U{LauncherPhase::downloading, "Downloading Quillory engine\u2026 0 / 10 MB", 0.0}},
      {OtaDownloading{10'485'760, 10'485'760},
       U{LauncherPhase::downloading, "Downloading Quillory engine\u2026 10 / 10 MB", 1.0}},
      {OtaDownloading{3'932'160, 10'485'760},
       U{LauncherPhase::downloading, "Downloading Quillory engine\u2026 4 / 10 MB", 0.375}},
      // More bytes than announced never shows more than a full bar.
      {OtaDownloading{20'971'520, 10'485'760},
       U{LauncherPhase::downloading, "Downloading Quillory engine\u2026 20 / 10 MB", 1.0}},
      // A declared size of zero still shows the total but no fraction.
      {OtaDownloading{5, 0}, U{LauncherPhase::downloading, "Downloading Quillory engine\u2026 0 / 0 MB", std::nullopt}},
  };
  for (const auto& [event, expected] : cases) EXPECT_EQ(status_for(event), expected) << expected.message;
}

// Here the keys come out in alphabetical order, unlike the launcher status. The manifest address
// is given even when no bundle is active, and path and version are then both null.
TEST(OtaStatusCommand, ReportsTheActiveBundleOrNullsWithKeysSorted) {
  EXPECT_EQ(ota_status_json(std::nullopt, "https://dist.example/manifest-linux-x64.json").dump(),
            R"({"activePath":null,"activeVersion":null,"manifestUrl":"https://dist.example/manifest-linux-x64.json"})");
  EXPECT_EQ(ota_status_json(ActiveBundle{"1.4.2", "/data/bundles/v1.4.2"}, "u").dump(),
            R"({"activePath":"/data/bundles/v1.4.2","activeVersion":"1.4.2","manifestUrl":"u"})");
}

}  // namespace
}  // namespace quillory::startup
