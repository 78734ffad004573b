// Drawing the frame in the store into the window.
#pragma once

struct SDL_Surface;

// The window surface, set once by start-up; frames are drawn into it.
extern SDL_Surface* screen;

// Draws the frame in the store. Called by the decoder at each terminator, on whatever thread feeds
// bytes; the SDL work itself runs on the main thread, and this returns once it is done.
void presentFrame();

// The drawing itself, on the calling thread: store -> palette -> surface, then one window update.
void drawFrame(SDL_Surface* surface);
