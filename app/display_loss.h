// The way out when the X server goes away under the viewer.
#pragma once

// After the window has opened (SDL has set up its own handler by then): notes the loss of the X
// connection before the handler that was there, Xlib's or SDL's, ends the process through
// exit(1). Where SDL uses no X server, and on Windows, it does nothing.
void watchForDisplayLoss();

// Registered with atexit in place of SDL_Quit: SDL_Quit, unless the X server has gone. There,
// classic SDL 1.2 leaves the dead connection alone by itself, but SDL2 under sdl12-compat tears
// its GL context down through it and aborts or hangs on the way out.
void quitSdlAtExit();
