// Preloaded into a real viewer (LD_PRELOAD) by the e2e tests: each window update, and each call
// of the SDL functions that only the main thread may make, is written as one line to the file
// named by QAVEL_SDL_CALL_SPY, and the call then goes on to SDL's own.
//   update X Y W H DIGEST   a window update, with a digest of the window's 320 x 240 pixels:
//                           the sum of pixel i times 2i + 1 over every pixel, modulo 2^64
//   off NAME                NAME called on another thread than the process's first
#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int logFd() {
  static const int fd = [] {
    const char* path = std::getenv("QAVEL_SDL_CALL_SPY");
    return path != nullptr ? ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  }();
  return fd;
}

void say(const char* text) {
  if (logFd() >= 0) {
    ssize_t ignored = ::write(logFd(), text, std::strlen(text));
    (void)ignored;
  }
}

void checkThread(const char* name) {
  if (::syscall(SYS_gettid) == ::getpid()) return;
  char line[64];
  std::snprintf(line, sizeof line, "off %s\n", name);
  say(line);
}

// SDL's own function of that name.
template <class Function>
Function sdls(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

#define SDLS(name) static const auto real = sdls<decltype(&::name)>(#name)

std::uint64_t digest(SDL_Surface* surface) {
  std::uint64_t sum = 0;
  for (int y = 0; y < 240 && y < surface->h; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(
        static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch);
    for (int x = 0; x < 320 && x < surface->w; ++x) {
      const std::uint64_t i = std::uint64_t(y) * 320 + x;
      sum += std::uint64_t(row[x] & 0xFFFFFF) * (2 * i + 1);
    }
  }
  return sum;
}

}  // namespace

extern "C" {

void SDL_UpdateRect(SDL_Surface* screen, Sint32 x, Sint32 y, Uint32 w, Uint32 h) {
  checkThread("SDL_UpdateRect");
  char line[96];
  std::snprintf(line, sizeof line, "update %d %d %u %u %llu\n", int(x), int(y), unsigned(w),
                unsigned(h), static_cast<unsigned long long>(digest(screen)));
  say(line);
  SDLS(SDL_UpdateRect);
  real(screen, x, y, w, h);
}

void SDL_UpdateRects(SDL_Surface* screen, int count, SDL_Rect* rects) {
  checkThread("SDL_UpdateRects");
  SDLS(SDL_UpdateRects);
  real(screen, count, rects);
}

int SDL_LockSurface(SDL_Surface* surface) {
  checkThread("SDL_LockSurface");
  SDLS(SDL_LockSurface);
  return real(surface);
}

void SDL_UnlockSurface(SDL_Surface* surface) {
  checkThread("SDL_UnlockSurface");
  SDLS(SDL_UnlockSurface);
  real(surface);
}

void SDL_WM_SetCaption(const char* title, const char* icon) {
  checkThread("SDL_WM_SetCaption");
  SDLS(SDL_WM_SetCaption);
  real(title, icon);
}

int SDL_PollEvent(SDL_Event* event) {
  checkThread("SDL_PollEvent");
  SDLS(SDL_PollEvent);
  return real(event);
}

}  // extern "C"
