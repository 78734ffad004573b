#include "app/key_repeat.h"

#ifndef _WIN32
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#endif

void askForPressOnlyKeyRepeat() {
#ifndef _WIN32
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWMInfo(&info) != 1 || info.subsystem != SDL_SYSWM_X11) return;
  // Taken from the libX11 that SDL loaded, as display_loss.cpp does: the viewer does not link it.
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (x11 == nullptr) return;
  using SetDetectableAutoRepeat = Bool (*)(Display*, Bool detectable, Bool * supported);
  if (auto set =
          reinterpret_cast<SetDetectableAutoRepeat>(dlsym(x11, "XkbSetDetectableAutoRepeat"))) {
    // On the connection SDL reads its events from; the lock keeps an event thread off it.
    if (info.info.x11.lock_func != nullptr) info.info.x11.lock_func();
    Bool supported = False;
    set(info.info.x11.display, True, &supported);
    if (info.info.x11.unlock_func != nullptr) info.info.x11.unlock_func();
  }
  dlclose(x11);  // SDL still holds the library
#endif
}
