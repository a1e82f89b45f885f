/*
 * Checks the arithmetic that turns a wanted content size into an outer window rectangle and a
 * minimum outer size, with no real monitor involved.
 */
#include "shell/window_placement.h"

#include <gtest/gtest.h>

namespace quillory::shell {
namespace {

// Content is scaled, the frame added as it is, the sum capped at the work area and then centred.
// In the first row 1280 + 16 = 1296 and 840 + 39 = 879, so x is (1920 - 1296) / 2 = 312 and y is
// 80.5 cut to 80. The fourth row's minimum, 960 * 1.5 + 22 = 1462, is capped at 1366.
TEST(WindowPlacement, TheLauncherWindowFitsTheWorkAreaAndIsCentredOnIt) {
  // A Windows 10 frame: 16 px wider and 39 px taller than its content at 100 %, more when scaled.
  struct Case {
    const char* screen;
    PixelRect work_area;
    PixelSize frame;
    double scale;
    PixelRect outer;
    PixelSize min_outer;
  };
  const Case cases[] = {
      {"1920 x 1080 at 100 %", {0, 0, 1920, 1040}, {16, 39}, 1.0, {312, 80, 1296, 879}, {976, 679}},
      {"1366 x 768 at 100 %", {0, 0, 1366, 728}, {16, 39}, 1.0, {35, 0, 1296, 728}, {976, 679}},
      {"1920 x 1080 at 150 %", {0, 0, 1920, 1032}, {22, 52}, 1.5, {0, 0, 1920, 1032}, {1462, 1012}},
      {"1366 x 768 at 150 %", {0, 0, 1366, 720}, {22, 52}, 1.5, {0, 0, 1366, 720}, {1366, 720}},
      {"a second monitor to the left, taskbar on top",
       {-1600, 40, 1600, 860},
       {16, 39},
       1.0,
       {-1448, 40, 1296, 860},
       {976, 679}},
  };
  for (const auto& [screen, work_area, frame, scale, outer, min_outer] : cases) {
    const WindowPlacement placed = place_window(work_area, frame, {1280, 840}, {960, 640}, scale);
    EXPECT_EQ(placed.outer.x, outer.x) << screen;
    EXPECT_EQ(placed.outer.y, outer.y) << screen;
    EXPECT_EQ(placed.outer.width, outer.width) << screen;
    EXPECT_EQ(placed.outer.height, outer.height) << screen;
    EXPECT_EQ(placed.min_outer.width, min_outer.width) << screen;
    EXPECT_EQ(placed.min_outer.height, min_outer.height) << screen;
  }
}

// Zero means no minimum, so the frame is not added to it: the width stays 0 rather than 16, while
// the height becomes 300 + 39.
TEST(WindowPlacement, AZeroMinimumLeavesThatSideToTheContent) {
  const WindowPlacement placed = place_window({0, 0, 1920, 1040}, {16, 39}, {800, 600}, {0, 300}, 1.0);
  EXPECT_EQ(placed.min_outer.width, 0);
  EXPECT_EQ(placed.min_outer.height, 339);
}

}  // namespace
}  // namespace quillory::shell
