// Starting SDL's video.
#pragma once

// SDL_Init(SDL_INIT_VIDEO), or the end of the viewer with status 1 and one line on standard
// error, "Unable to init SDL: ...", when SDL cannot start or can start only a driver that opens
// no window (a text-mode or off-screen one, that the user did not ask for by SDL_VIDEODRIVER).
// What libraries say on standard error meanwhile is held back: on such an end the one line says
// why in their place; once a window's driver runs it goes out as it came.
void startVideo();
