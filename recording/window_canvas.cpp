/*
 * Keeps the window's image: clearing sets its size and blackens it, and each paint then overwrites
 * only the frame's own cells.
 */
#include "recording/window_canvas.h"

#include <cstring>

void clearWindowCanvas(FrameStore& window) {
  std::memset(window.indices, 0, sizeof window.indices);
  window.width = kScreenWidth;
  window.height = kScreenHeight;
}

void paintWindowCanvas(FrameStore& window, const FrameStore& frame) {
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    // Rows lie kScreenWidth apart in window but frame.width apart in frame, so each is copied
    // alone; the frame must fit within the window.
    std::memcpy(window.indices + y * kScreenWidth, frame.indices + y * frame.width, frame.width);
  }
}
