// What the window shows, as palette indices, kept aside for a viewer that needs it again after
// the store has moved on: --snapshot-dir (Space keeps the last frame seen whole, at its own size)
// and a window that fits (--resizable, --fullscreen: a resize draws the window again, at its new
// scale). The store cannot serve either: a full frame takes 7 s on the line, and all that time it
// holds the next frame half received.
//
// One copy serves both: the window's 320 x 240 cells, each frame drawn painted at the top left
// on the main thread while the decoder still waits at its terminator. The last frame seen whole
// is the window's top left corner at that frame's size, unless the frame the viewer joined in the
// middle as the port opened (drawn, but never kept) has been painted over it since: that frame
// is set aside first, once per opening of the port.
#pragma once

struct FrameStore;

// True once startHoldingShownWindow has been called: read for each frame drawn.
extern bool holdingShownWindow;

// Start-up, before the port is opened: each frame drawn is kept from now on. Until one has been,
// the window is 320 x 240 of black, and so is the last frame seen whole.
void startHoldingShownWindow();

// Main thread, in the drawing of a frame, after its pixels are in the window and while the decoder
// still waits (the store is the frame). seenWhole: frameSeenWhole. A frame without pixels leaves
// the window, and so what is kept, as they were. Costs a viewer that holds nothing one branch.
void paintShownWindow(bool seenWhole);
inline void holdShownWindow(bool seenWhole) {
  if (holdingShownWindow) paintShownWindow(seenWhole);
}

// Main thread: the window as drawn, 320 x 240 cells.
const FrameStore& shownWindow();

// Main thread: the last frame seen whole, at its own size, into frame.
void lastWholeFrame(FrameStore& frame);

// For tests: back to the start (black, nothing held).
void resetShownWindowForTest();
