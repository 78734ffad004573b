#include "app/captions.h"

#include <SDL.h>

#include <string>

#include "app/main_thread_calls.h"
#include "app/port_selection.h"
#include "common/printable_text.h"

namespace {

// Every COM name fits the 52 characters the caption once had; a device path named with --port is
// shown whole, since by-id paths run longer and end in what tells two adapters apart. The caption
// is UTF-8, a path any bytes: X keeps the old caption in place of one that is not.
std::string portCaption() {
  return std::string("Qavel Screen Capture - ") + printableUtf8Text(shownPortName());
}

}  // namespace

void setPortCaptionNow() { SDL_WM_SetCaption(portCaption().c_str(), nullptr); }

void setPromptCaptionNow() { SDL_WM_SetCaption("Selected Com Port (1-8)", nullptr); }

void setWaitingCaptionNow() {
  SDL_WM_SetCaption((portCaption() + " (waiting for the device)").c_str(), nullptr);
}

void showPortCaption() { runOnMainThread(setPortCaptionNow); }

void showPromptCaption() { runOnMainThread(setPromptCaptionNow); }

void showWaitingCaption() { runOnMainThread(setWaitingCaptionNow); }
