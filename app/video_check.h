// Whether SDL's video gives the user a window at all.
#pragma once

#include <string>

// Drivers that show no picture: the text-mode ones (caca, aalib: ASCII art in the terminal) and
// the off-screen ones (dummy, SDL2's offscreen and evdev under sdl12-compat). SDL falls back to
// them when no display can be reached; the viewer's tests ask for dummy on purpose.
bool showsNoWindow(const char* videoDriver);

// Why the viewer cannot run, for "Unable to init SDL: %s": SDL started videoDriver although the
// user asked for no driver (requestedDriver, SDL_VIDEODRIVER's value, null or empty) and it shows
// no window. display is DISPLAY's value (null where there is no such thing, on Windows). ""
// when the viewer can go on.
std::string noDisplayReason(const char* videoDriver, const char* requestedDriver,
                            const char* display);
