/*
 * Scales the content to physical pixels, adds the frame, cuts each side to the work area and
 * centres what results.
 */
#include "shell/window_placement.h"

#include <algorithm>
#include <cmath>

namespace quillory::shell {
namespace {

int physical(int logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

}  // namespace

WindowPlacement place_window(PixelRect work_area, PixelSize frame, PixelSize content, PixelSize min_content,
                             double scale) {
  // Content of 800 at scale 1.5 with a frame of 16 comes to 1216; a work area of 1024 cuts it to
  // 1024.
  const int width = std::min(physical(content.width, scale) + frame.width, work_area.width);
  const int height = std::min(physical(content.height, scale) + frame.height, work_area.height);
  // A zero minimum stays zero and does not turn into the frame's own size.
  const auto smallest = [&](int logical, int border, int room) {
    return logical > 0 ? std::min(physical(logical, scale) + border, room) : 0;
  };
  return {
      .outer = {.x = work_area.x + (work_area.width - width) / 2,
                .y = work_area.y + (work_area.height - height) / 2,
                .width = width,
                .height = height},
      .min_outer = {.width = smallest(min_content.width, frame.width, work_area.width),
                    .height = smallest(min_content.height, frame.height, work_area.height)},
  };
}

}  // namespace quillory::shell
