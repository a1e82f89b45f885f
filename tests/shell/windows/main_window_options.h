#pragma once
// The main window as the program opens it (src/app/main_window.cpp), for the shell's Windows tests, which
// link the shell alone.

#include "shell/window.h"

namespace quillory::shell::testing {

inline WindowOptions main_window_options() {
  return {.label = "main",
          .title = "Quillory",
          .width = 1280,
          .height = 840,
          .min_width = 960,
          .min_height = 640,
          .page = "index.html"};
}

}  // namespace quillory::shell::testing
