#pragma once
// Where a window opens on a desktop whose shell leaves the placing to the program (Windows): its content at
// the size the program asks for, but the whole window never larger than the work area of its monitor (the
// screen less the taskbar), and centred on it. A laptop's 1366 × 768 screen, or 150 % scaling, has less room
// than the launcher asks for. Pure: the platform measures the work area and its frame's borders.

namespace quillory::shell {

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct PixelSize {
  int width = 0;
  int height = 0;
};

struct WindowPlacement {
  PixelRect outer;      // the window with its frame, in physical pixels
  PixelSize min_outer;  // the smallest the user may make it, in physical pixels; never beyond the work area
};

// `work_area` and `frame` (how much wider and taller the frame is than its content) in physical pixels;
// `content` and `min_content` in logical pixels, `scale` physical pixels per logical pixel. A zero minimum
// leaves that side to the content.
WindowPlacement place_window(PixelRect work_area, PixelSize frame, PixelSize content, PixelSize min_content,
                             double scale);

}  // namespace quillory::shell
