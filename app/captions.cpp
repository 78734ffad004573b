#include "app/captions.h"

#include <SDL.h>

#include <cstdio>

#include "app/main_thread_calls.h"
#include "app/port_selection.h"

void setPortCaptionNow() {
  char caption[52];
  std::snprintf(caption, sizeof caption, "Qavel Screen Capture - %s", app::portName);
  SDL_WM_SetCaption(caption, nullptr);
}

void setPromptCaptionNow() { SDL_WM_SetCaption("Selected Com Port (1-8)", nullptr); }

void showPortCaption() { runOnMainThread(setPortCaptionNow); }

void showPromptCaption() { runOnMainThread(setPromptCaptionNow); }
