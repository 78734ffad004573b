// Drawing the frame in the store into a window surface.
#pragma once

struct SDL_Surface;

// Store -> palette -> surface, then one update of the whole window, on the calling thread (SDL's
// own thread: the caller hands the work over where needed). The surface is locked where SDL
// requires it; a failed lock draws nothing and leaves the window as it was.
void drawFrame(SDL_Surface* surface);
