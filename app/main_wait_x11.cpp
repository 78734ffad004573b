// The main thread's sleep on POSIX: poll() on SDL's X connection, the wake-up and a watched
// descriptor.
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <poll.h>

#include <initializer_list>

#include "app/main_wait.h"
#include "app/main_wake.h"

namespace {

// SDL's connection for events, and the Xlib calls on it, taken from the libX11 that SDL loaded
// (as display_loss.cpp does: the viewer does not link it).
struct XConnection {
  Display* events = nullptr;    // the connection SDL reads its events from
  Display* graphics = nullptr;  // the one classic SDL draws through (the same on SDL2)
  int (*eventsQueued)(Display*, int) = nullptr;
  int (*flush)(Display*) = nullptr;
  int fd = -1;
};

XConnection x;

// The longest sleep, in ms; -1 for none. SDL_WaitEvent's own pace where nothing can be watched;
// under sdl12-compat a tick for SDL2's delayed work.
int longestSleep = 10;

bool findXConnection() {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWMInfo(&info) != 1 || info.subsystem != SDL_SYSWM_X11 ||
      info.info.x11.display == nullptr) {
    return false;
  }
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (x11 == nullptr) return false;
  using ConnectionNumber = int (*)(Display*);
  auto number = reinterpret_cast<ConnectionNumber>(dlsym(x11, "XConnectionNumber"));
  x.eventsQueued = reinterpret_cast<int (*)(Display*, int)>(dlsym(x11, "XEventsQueued"));
  x.flush = reinterpret_cast<int (*)(Display*)>(dlsym(x11, "XFlush"));
  dlclose(x11);  // SDL still holds the library
  if (number == nullptr || x.eventsQueued == nullptr || x.flush == nullptr) return false;
  x.events = info.info.x11.display;
  x.graphics = info.info.x11.gfxdisplay;
  x.fd = number(x.events);
  return x.fd >= 0;
}

// Whether an event waits in Xlib's queue, once what SDL has written has gone out. Without SDL's
// lock_func and unlock_func, which only keep SDL's own event thread off the connection (the viewer
// starts none): classic SDL's unlock also calls XSync, which reads events in after the look, and
// the sleep would then not see them.
bool xEventQueued() {
  if (x.graphics != nullptr && x.graphics != x.events) x.flush(x.graphics);
  return x.eventsQueued(x.events, QueuedAfterFlush) > 0;
}

}  // namespace

void prepareMainWait() {
  if (!findXConnection()) {
    x = XConnection{};
    return;
  }
  // sdl12-compat reports 1.2.50 and above.
  longestSleep = SDL_Linked_Version()->patch >= 50 ? 50 : -1;
}

void waitForMainWork(int timeoutMs, int watchFd) {
  if (longestSleep >= 0 && (timeoutMs < 0 || timeoutMs > longestSleep)) timeoutMs = longestSleep;
  if (x.fd >= 0 && xEventQueued()) return;
  pollfd fds[3] = {};
  nfds_t count = 0;
  for (int fd : {mainWakeFd(), x.fd, watchFd}) {
    if (fd < 0) continue;
    fds[count].fd = fd;
    fds[count].events = POLLIN;
    ++count;
  }
  // EINTR: a signal's handler has run, and has written its wake-up.
  ::poll(fds, count, timeoutMs);
  takeMainWake();
}
