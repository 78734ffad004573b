// The viewer's presentFrame (the decoder calls it at each terminator, on the serial worker): the
// drawing itself runs on the main thread, which owns SDL.
#include "app/present_frame.h"

#include <chrono>

#include "app/draw_frame.h"
#include "app/frame_recording.h"
#include "app/main_thread_calls.h"
#include "app/shown_window.h"
#include "app/window_fit.h"
#include "protocol/frame_decoder.h"
#include "protocol/frame_store.h"

// In the same file as presentFrame: main() sets it, which also brings presentFrame into the link.
SDL_Surface* screen = nullptr;
int screenScale = 1;

namespace {

// The decoder waits only while the frame's pixels are written from the store; the window's update,
// which reads the surface alone and waits for the X server, goes on while it decodes the next
// frame: full frames drain at 85 MB/s so, 63 MB/s with the update inside the wait. The pixels are
// drawn from the store itself, never a copy of it (the decoder asks for the store's lines back
// ahead of its writes).
void drawFrame(bool seenWhole) {
  const bool drawn = windowFits ? drawFramePixelsAt(screen, frameStore, screenPlacement)
                                : drawFramePixels(screen, screenScale);
  if (drawn) holdShownWindow(seenWhole);  // --snapshot-dir, a window that fits: kept aside
  releaseCaller();
  if (!drawn) return;
  if (windowFits) {
    updateScreenArea(screen, screenPlacement);
  } else {
    updateWindow(screen, screenScale);
  }
}

void drawWholeFrame() { drawFrame(true); }
// The first frame after the port opened, joined in the middle: the window draws it all the same.
void drawFrameJoinedMidway() { drawFrame(false); }

}  // namespace

void presentFrame() {
  const bool recording = recordingFrames.load(std::memory_order_relaxed);
  const auto arrived =
      recording ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  const bool seenWhole = frameSeenWhole();
  // Blocks until the main thread has drawn the frame's pixels, or returns undrawn once the program
  // has begun to shut SDL down. Either way the decoder goes on with the next header.
  const bool shown = runOnMainThread(seenWhole ? drawWholeFrame : drawFrameJoinedMidway);
  // --record: here, while the main thread updates the window; the store is still the frame.
  if (recording && shown && seenWhole) recordShownFrame(arrived);
}
