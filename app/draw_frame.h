// Drawing the frame in the store into a window surface.
#pragma once

struct SDL_Surface;
struct FrameStore;

// Store -> palette -> surface, then one update of the whole window, on the calling thread (SDL's
// own thread: the caller hands the work over where needed). Each device pixel becomes a
// scale x scale block (scale 1 to 4) at the top left, so the surface holds at least
// 320 scale x 240 scale pixels, and that whole window is updated. The surface is locked where SDL
// requires it; a failed lock draws nothing and leaves the window as it was.
void drawFrame(SDL_Surface* surface, int scale = 1);

// drawFrame in its two halves, for a caller that lets the store go between them: the pixels
// (false when the lock failed: nothing was drawn, and the window is not to be updated), then the
// update of the whole window, which reads the surface only.
bool drawFramePixels(SDL_Surface* surface, int scale = 1);
void updateWindow(SDL_Surface* surface, int scale = 1);

// Where the device's 320 x 240 screen lies in a window of any size (--resizable, --fullscreen):
// each device pixel a scale x scale block (any scale from 1), the screen's top left corner at
// (left, top) of the surface. Negative where a window smaller than 320 x 240 shows the middle.
struct ScreenPlacement {
  int scale = 1;
  int left = 0;
  int top = 0;
};

// frame's width x height cells drawn as blocks from the placement's corner, clipped to the
// surface (the palette's colours, locked where SDL requires it); false when the lock failed.
bool drawFramePixelsAt(SDL_Surface* surface, const FrameStore& frame, const ScreenPlacement& at);
// Updates the part of the window where the screen lies, clipped to the surface.
void updateScreenArea(SDL_Surface* surface, const ScreenPlacement& at);
