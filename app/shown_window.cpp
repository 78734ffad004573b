#include "app/shown_window.h"

#include <cstdint>
#include <cstring>

#include "protocol/frame_store.h"
#include "recording/window_canvas.h"

bool holdingShownWindow = false;

namespace {

// Main thread only: painted while a frame is drawn, read on Space and on a resize.
FrameStore window = {{}, kScreenWidth, kScreenHeight};  // black, as the new window
// The last frame seen whole lies in the window's corner at this size (the black start window
// counts as one)...
std::uint16_t wholeWidth = kScreenWidth;
std::uint16_t wholeHeight = kScreenHeight;
// ...unless a frame joined in the middle has been painted over it: then it is here.
bool wholeSetAside = false;
FrameStore wholeBeforeJoin;

// The corner of the window at width x height, rows of that width, into frame.
void copyCorner(std::uint16_t width, std::uint16_t height, FrameStore& frame) {
  frame.width = width;
  frame.height = height;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::memcpy(frame.indices + y * width, window.indices + y * kScreenWidth, width);
  }
}

}  // namespace

void startHoldingShownWindow() { holdingShownWindow = true; }

// Painting the frame's rows into the window aside, rather than reading the window back: exact
// palette indices, the drawing's own moment, 0.05 of drawing a full frame at scale 1
// (bench/app/kept_frame_bench.cpp).
void paintShownWindow(bool seenWhole) {
  if (frameStore.width == 0 || frameStore.height == 0) return;
  if (!seenWhole && !wholeSetAside) {
    copyCorner(wholeWidth, wholeHeight, wholeBeforeJoin);
    wholeSetAside = true;
  }
  paintWindowCanvas(window, frameStore);
  if (seenWhole) {
    wholeWidth = frameStore.width;
    wholeHeight = frameStore.height;
    wholeSetAside = false;
  }
}

const FrameStore& shownWindow() { return window; }

void lastWholeFrame(FrameStore& frame) {
  if (wholeSetAside) {
    frame.width = wholeBeforeJoin.width;
    frame.height = wholeBeforeJoin.height;
    std::memcpy(frame.indices, wholeBeforeJoin.indices, std::uint32_t{frame.width} * frame.height);
    return;
  }
  copyCorner(wholeWidth, wholeHeight, frame);
}

void resetShownWindowForTest() {
  holdingShownWindow = false;
  clearWindowCanvas(window);
  wholeWidth = kScreenWidth;
  wholeHeight = kScreenHeight;
  wholeSetAside = false;
}
