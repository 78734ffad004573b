// The viewer's presentFrame (the decoder calls it at each terminator, on the serial worker): the
// drawing itself runs on the main thread, which owns SDL.
#include "app/present_frame.h"

#include <cstring>

#include "app/main_thread_calls.h"
#include "image/draw_frame.h"
#include "image/frame_decoder.h"
#include "image/frame_store.h"

// In the same file as presentFrame: main() sets it, which also brings presentFrame into the link.
SDL_Surface* screen = nullptr;
int screenScale = 1;

namespace {

// The worker copies each frame out of the store, into the two copies in turn, and the main thread
// draws the copy; the worker waits only until the main thread has taken the frame. The store so
// stays in the worker's cache: while the main thread read the store (to draw it, or to copy it),
// every line the decoder then wrote had first to be taken back from the main thread's cache. While
// the main thread draws one copy, the worker may fill the other: the drawing before has finished by
// then, since the main thread takes a frame only once it is through with the one before.
// Full frames drained as fast as a pty takes them (bench/app/drain_bench.py, medians of 11
// rounds): 130 MB/s and 6.8 ns of the worker's CPU a byte so, 108 MB/s and 8.3 ns with the pixels
// drawn from the store while the worker waited (the window's update after it went on). The main
// thread's copying the store before it let the worker go came to 100 MB/s and 9.4 ns (15 rounds);
// posting the drawing without waiting to have it taken, with three copies, to no more than this.
FrameStore framesToDraw[2];
unsigned nextCopy = 0;                    // the worker's
const FrameStore* frameToDraw = nullptr;  // set by the worker before it hands the drawing over

void drawFrameOnScreen() {
  const FrameStore& frame = *frameToDraw;
  releaseCaller();
  if (drawFramePixels(screen, frame, screenScale)) updateWindow(screen, screenScale);
}

}  // namespace

void presentFrame() {
  FrameStore& copy = framesToDraw[nextCopy];
  nextCopy ^= 1;
  copy.width = frameStore.width;
  copy.height = frameStore.height;
  std::memcpy(copy.indices, frameStore.indices, std::size_t{copy.width} * copy.height);
  frameToDraw = &copy;
  // Blocks until the main thread has taken the frame, or returns undrawn once the program has
  // begun to shut SDL down. Either way the decoder goes on with the next header.
  runOnMainThread(drawFrameOnScreen);
}
