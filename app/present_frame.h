// The window surface, and the viewer's presentFrame: the decoder's frames drawn into the window.
#pragma once

struct SDL_Surface;

// The window surface, set once by start-up; frames are drawn into it.
extern SDL_Surface* screen;

// Window pixels per device pixel, across and down (--scale); set by start-up with screen.
extern int screenScale;
