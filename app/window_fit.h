// A window that fits: with --resizable the user may give the window any size, with --fullscreen
// it is the whole screen in its current mode. Either way each frame is drawn at the largest whole
// scale at which the device's 320 x 240 screen fits the window (at least 1), centred, with black
// around it; after a resize the window is drawn again at once from what it showed
// (app/shown_window.h). Without either option the viewer's window stays 320 x 240 times --scale,
// and none of this runs. Main thread only, as all of SDL.
#pragma once

#include "app/draw_frame.h"

struct SDL_Surface;

// True once openFittingWindow has opened the window: frames are drawn at screenPlacement.
extern bool windowFits;
// Where the screen lies in the window now.
extern ScreenPlacement screenPlacement;

// The placement in a window of width x height: the largest scale with 320 scale x 240 scale
// within it, at least 1, centred (the left and top margins rounded down).
ScreenPlacement placementFor(int width, int height);

// Start-up, in place of the fixed window: a resizable window of 320 scale x 240 scale to start
// with, or with fullscreen the whole screen at its current size, black, frames held for redrawing.
// nullptr when SDL cannot make it (SDL_GetError says why).
SDL_Surface* openFittingWindow(int scale, bool fullscreen);

// On SDL_VIDEORESIZE (the user resized the window; the newest of those waiting counts): the video
// mode set again at the new size, the window drawn again at the scale that now fits, before any
// further frame. A size SDL cannot make is said in one line, and the window keeps the size it had;
// one that can no longer be made even so ends the viewer with status 1 and the start-up's
// message. Does nothing for a window that does not fit.
void fitWindowTo(int width, int height);
