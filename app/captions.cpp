#include "app/captions.h"

#include <SDL.h>

#include <string>

#include "app/main_thread_calls.h"
#include "app/port_selection.h"

void setPortCaptionNow() {
  // Every COM name fits the 52 characters the caption once had; a device path named with --port
  // is shown whole, since by-id paths run longer and end in what tells two adapters apart.
  const std::string caption = std::string("Qavel Screen Capture - ") + shownPortName();
  SDL_WM_SetCaption(caption.c_str(), nullptr);
}

void setPromptCaptionNow() { SDL_WM_SetCaption("Selected Com Port (1-8)", nullptr); }

void showPortCaption() { runOnMainThread(setPortCaptionNow); }

void showPromptCaption() { runOnMainThread(setPromptCaptionNow); }
