#include "app/window_fit.h"

#include <SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "app/present_frame.h"
#include "app/shown_window.h"
#include "common/stderr_lines.h"
#include "protocol/frame_store.h"

bool windowFits = false;
ScreenPlacement screenPlacement;

namespace {

Uint32 videoFlags = SDL_SWSURFACE;

// The whole surface black, then what the window showed at the placement that fits it.
void drawWindowAfresh() {
  screenPlacement = placementFor(screen->w, screen->h);
  SDL_FillRect(screen, nullptr, 0);
  drawFramePixelsAt(screen, shownWindow(), screenPlacement);
  SDL_UpdateRect(screen, 0, 0, 0, 0);
}

}  // namespace

ScreenPlacement placementFor(int width, int height) {
  ScreenPlacement at;
  at.scale = std::max(1, std::min(width / int{kScreenWidth}, height / int{kScreenHeight}));
  // Halves rounded towards minus infinity, also where the window is the smaller.
  const auto half = [](int space) { return space >= 0 ? space / 2 : -((1 - space) / 2); };
  at.left = half(width - int{kScreenWidth} * at.scale);
  at.top = half(height - int{kScreenHeight} * at.scale);
  return at;
}

SDL_Surface* openFittingWindow(int scale, bool fullscreen) {
  int width = int{kScreenWidth} * scale;
  int height = int{kScreenHeight} * scale;
  if (fullscreen) {
    // Before the first SDL_SetVideoMode this is the display's own mode.
    const SDL_VideoInfo* info = SDL_GetVideoInfo();
    if (info != nullptr && info->current_w > 0 && info->current_h > 0) {
      width = info->current_w;
      height = info->current_h;
    }
    videoFlags = SDL_SWSURFACE | SDL_FULLSCREEN;
  } else {
    videoFlags = SDL_SWSURFACE | SDL_RESIZABLE;
  }
  screen = SDL_SetVideoMode(width, height, 32, videoFlags);
  if (screen == nullptr) return nullptr;
  startHoldingShownWindow();
  windowFits = true;
  drawWindowAfresh();
  return screen;
}

void fitWindowTo(int width, int height) {
  if (!windowFits || (videoFlags & SDL_FULLSCREEN) != 0) return;
  // A drag sends many: only the newest waiting counts.
  SDL_Event newer;
  while (SDL_PeepEvents(&newer, 1, SDL_GETEVENT, SDL_VIDEORESIZEMASK) > 0) {
    width = newer.resize.w;
    height = newer.resize.h;
  }
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (width == screen->w && height == screen->h) return;
  const int oldWidth = screen->w;
  const int oldHeight = screen->h;
  screen = SDL_SetVideoMode(width, height, 32, videoFlags);
  if (screen == nullptr) {
    // A size SDL cannot make (classic SDL makes no row over 65535 bytes: 16384 pixels wide):
    // the window keeps the size it had, and the viewer goes on.
    sayOnStderr(StderrText::kError, "qavel-viewer: cannot make the window " +
                                        std::to_string(width) + " x " + std::to_string(height) +
                                        ": " + SDL_GetError() + "; it keeps its size\n");
    screen = SDL_SetVideoMode(oldWidth, oldHeight, 32, videoFlags);
  }
  if (screen == nullptr) {
    sayOnStderr(StderrText::kError, std::string("Unable to set X_ResolutionxY_Resolution video: ") +
                                        SDL_GetError() + "\n");
    std::exit(1);
  }
  drawWindowAfresh();
}
