// Watches the drawing's SDL calls. This test program defines SDL_LockSurface, SDL_UnlockSurface
// and SDL_UpdateRect itself; each records the call and then runs SDL's own.
#pragma once

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

struct SdlCall {
  enum Kind { Lock, Unlock, Update } kind;
  std::thread::id thread;
  SDL_Rect rect;                      // Update only
  std::vector<std::uint32_t> window;  // Update only: the surface's top-left 320 x 240 pixels
};

// Every call since the last reset, in order.
std::vector<SdlCall> sdlCalls();
void resetSdlSpy();

// The next SDL_LockSurface fails (returns -1) without calling SDL.
void failNextLock();

// Each later SDL_LockSurface first sleeps this long (a slow drawing, so that a decoder on another
// thread runs ahead meanwhile). Until the next reset.
void pauseInLocks(std::chrono::microseconds pause);

// Lock and unlock are recorded only, not passed on to SDL (whose own would decode and re-encode
// an RLE surface that is RLE by its flag alone). Until the next reset.
void keepLocksFromSdl();
