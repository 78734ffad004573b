// Whether SDL's video gives the user a window at all, and why not.
#pragma once

#include <string>

#include "app/x_server_probe.h"

// Drivers that show no picture: the text-mode ones (caca, aalib: ASCII art in the terminal) and
// the off-screen ones (dummy, SDL2's offscreen and evdev under sdl12-compat). SDL falls back to
// them when no display can be reached; the viewer's tests ask for dummy on purpose.
bool showsNoWindow(const char* videoDriver);

// Why there is no X display, for a message: "DISPLAY is not set", "the X server of DISPLAY=:1
// cannot be reached", or, when it refused with a reason, "the X server of DISPLAY=:1 refused the
// connection: Authorization required, ...". display is DISPLAY's value, answer what the server
// said to probeXServer. "" when the server let us in, and on Windows (no DISPLAY there).
std::string displayCause(const char* display, const XServerAnswer& answer);

// Why the viewer cannot run, for "Unable to init SDL: %s": SDL started videoDriver although the
// user asked for no driver (requestedDriver, SDL_VIDEODRIVER's value, null or empty) and it shows
// no window. "" when the viewer can go on.
std::string noDisplayReason(const char* videoDriver, const char* requestedDriver,
                            const char* display, const XServerAnswer& answer = {});

// The same when SDL_Init failed with sdlError: SDL's words, and where the user asked for no
// driver or for x11, why there is no X display, in brackets.
std::string initFailureReason(const std::string& sdlError, const char* requestedDriver,
                              const char* display, const XServerAnswer& answer = {});

// Whether a failed start is worth asking the X server why: the user asked for no driver or x11.
bool wantsX(const char* requestedDriver);
