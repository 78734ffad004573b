#include "app/display_loss.h"

#include <SDL.h>

#include <atomic>

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace {

std::atomic<bool> displayLost{false};

#ifndef _WIN32
// Xlib's XIOErrorHandler and XSetIOErrorHandler, taken from the libX11 that SDL loaded, so that
// the viewer neither links libX11 nor loads it where SDL runs without X.
using IoErrorHandler = int (*)(void* display);
using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);

IoErrorHandler previousHandler = nullptr;

int noteDisplayLoss(void* display) {
  displayLost.store(true);
  // Xlib ends the process with exit(1) once the handler returns, if the one before has not.
  return previousHandler != nullptr ? previousHandler(display) : 0;
}
#endif

}  // namespace

void watchForDisplayLoss() {
#ifndef _WIN32
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (x11 == nullptr) return;
  if (auto set = reinterpret_cast<SetIoErrorHandler>(dlsym(x11, "XSetIOErrorHandler"))) {
    previousHandler = set(noteDisplayLoss);
  }
  dlclose(x11);  // SDL still holds the library
#endif
}

void quitSdlAtExit() {
  if (!displayLost.load()) SDL_Quit();
}
