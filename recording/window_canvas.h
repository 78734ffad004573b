// What the viewer's window shows, as palette indices: 320 x 240, black (index 0) at start, each
// frame's cells painted at the top left over the earlier ones.
#pragma once

#include "protocol/frame_store.h"

// Starts black, at 320 x 240.
void clearWindowCanvas(FrameStore& window);

// Paints frame's width x height cells (row length its width) into window's top left corner.
void paintWindowCanvas(FrameStore& window, const FrameStore& frame);
