// The Qavel viewer: shows the screen of a Qavel handheld on a serial port, live, in a
// 320 x 240 window, and saves it as "qavel_screen.bmp" on Space.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "app/captions.h"
#include "app/event_loop.h"
#include "app/main_thread_calls.h"
#include "app/port_selection.h"
#include "app/present_frame.h"
#include "image/frame_store.h"

int main(int argc, char* argv[]) {
  (void)argc;
  (void)argv;
  adoptMainThread();
  catchStopSignals();

  if (SDL_Init(SDL_INIT_VIDEO) < 0) {
    std::fprintf(stderr, "Unable to init SDL: %s\n", SDL_GetError());
    std::exit(1);
  }
  std::atexit(SDL_Quit);
  // Handlers run last-first: this one stops the link before SDL_Quit, on every way out.
  std::atexit(stopLinkAtExit);

  screen = SDL_SetVideoMode(kScreenWidth, kScreenHeight, 32, SDL_SWSURFACE);
  if (screen == nullptr) {
    std::fprintf(stderr, "Unable to set X_ResolutionxY_Resolution video: %s\n", SDL_GetError());
    std::exit(1);
  }
  setPromptCaptionNow();
  clearFrameStore();

  return runEventLoop();
}
