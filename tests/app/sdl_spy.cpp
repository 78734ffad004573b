/*
 * Stands between the program and SDL: calls to three SDL functions land here, join one list and go
 * on to SDL's own code, unless a test's setting holds a lock or unlock back. Tests read the list
 * as a copy. One mutex guards all this state; it is not recursive, so record must be called
 * without holding it.
 */
#include "tests/app/sdl_spy.h"

#include <dlfcn.h>

#include <mutex>

namespace {

std::mutex spyMutex;
std::vector<SdlCall> calls;              // guarded by spyMutex
bool lockShallFail = false;              // guarded by spyMutex
bool locksKept = false;                  // guarded by spyMutex
std::chrono::microseconds lockPause{0};  // guarded by spyMutex

template <typename Function>
Function sdlsOwn(const char* name) {
  // RTLD_NEXT searches after this program's own definitions; an ordinary lookup could find the
  // function here again, which would then call itself without end.
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void record(SdlCall call) {
  std::lock_guard<std::mutex> lock(spyMutex);
  calls.push_back(std::move(call));
}

}  // namespace

std::vector<SdlCall> sdlCalls() {
  std::lock_guard<std::mutex> lock(spyMutex);
  return calls;
}

void resetSdlSpy() {
  std::lock_guard<std::mutex> lock(spyMutex);
  calls.clear();
  lockShallFail = false;
  locksKept = false;
  lockPause = std::chrono::microseconds(0);
}

void pauseInLocks(std::chrono::microseconds pause) {
  std::lock_guard<std::mutex> lock(spyMutex);
  lockPause = pause;
}

void keepLocksFromSdl() {
  std::lock_guard<std::mutex> lock(spyMutex);
  locksKept = true;
}

void failNextLock() {
  std::lock_guard<std::mutex> lock(spyMutex);
  lockShallFail = true;
}

int SDL_LockSurface(SDL_Surface* surface) {
  record({SdlCall::Lock, std::this_thread::get_id(), {}, {}});
  std::chrono::microseconds pause;
  {
    std::lock_guard<std::mutex> lock(spyMutex);
    // Copied out so that the sleep runs without the mutex; otherwise other threads could not
    // record their calls meanwhile.
    pause = lockPause;
  }
  std::this_thread::sleep_for(pause);
  {
    std::lock_guard<std::mutex> lock(spyMutex);
    // Checked before locksKept, so a requested failure comes even when locks are kept from SDL,
    // and only once.
    if (lockShallFail) {
      lockShallFail = false;
      return -1;
    }
    if (locksKept) return 0;
  }
  static const auto own = sdlsOwn<int (*)(SDL_Surface*)>("SDL_LockSurface");
  return own(surface);
}

void SDL_UnlockSurface(SDL_Surface* surface) {
  record({SdlCall::Unlock, std::this_thread::get_id(), {}, {}});
  {
    std::lock_guard<std::mutex> lock(spyMutex);
    if (locksKept) return;
  }
  static const auto own = sdlsOwn<void (*)(SDL_Surface*)>("SDL_UnlockSurface");
  own(surface);
}

void SDL_UpdateRect(SDL_Surface* surface, Sint32 x, Sint32 y, Uint32 w, Uint32 h) {
  SdlCall call{SdlCall::Update,
               std::this_thread::get_id(),
               {static_cast<Sint16>(x), static_cast<Sint16>(y), static_cast<Uint16>(w),
                static_cast<Uint16>(h)},
               {}};
  // A smaller surface leaves window empty, since the copy would run past its pixels. pitch counts
  // bytes: at 4 bytes a pixel, 1280 make a row of 320.
  if (surface->w >= 320 && surface->h >= 240) {
    const auto* pixels = static_cast<const std::uint32_t*>(surface->pixels);
    for (int row = 0; row < 240; ++row) {
      const std::uint32_t* line = pixels + row * (surface->pitch / 4);
      call.window.insert(call.window.end(), line, line + 320);
    }
  }
  record(std::move(call));
  static const auto own =
      sdlsOwn<void (*)(SDL_Surface*, Sint32, Sint32, Uint32, Uint32)>("SDL_UpdateRect");
  own(surface, x, y, w, h);
}
