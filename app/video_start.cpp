#include "app/video_start.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/held_back_stderr.h"
#include "app/video_check.h"
#include "app/x_server_probe.h"
#include "common/printable_text.h"

namespace {

bool isSet(const char* value) { return value != nullptr && value[0] != '\0'; }

[[noreturn]] void fail(const std::string& reason) {
  std::fprintf(stderr, "Unable to init SDL: %s\n", printableText(reason).c_str());
  std::exit(1);
}

}  // namespace

void startVideo() {
#ifndef _WIN32
  // An empty SDL_VIDEODRIVER asks for no driver, as an unset one does (classic SDL would look
  // for a driver named "").
  if (const char* asked = std::getenv("SDL_VIDEODRIVER"); asked != nullptr && asked[0] == '\0')
    ::unsetenv("SDL_VIDEODRIVER");
  // Where SDL falls back to libcaca, caca's "null" output draws nothing: the viewer ends there,
  // and the terminal keeps its screen and its title (caca's ncurses output sets both).
  if (!isSet(std::getenv("SDL_VIDEODRIVER")) && std::getenv("CACA_DRIVER") == nullptr)
    ::setenv("CACA_DRIVER", "null", 1);
  const char* display = std::getenv("DISPLAY");
#else
  const char* display = nullptr;
#endif
  const char* requested = std::getenv("SDL_VIDEODRIVER");
  HeldBackStderr said;
  if (SDL_Init(SDL_INIT_VIDEO) < 0) {
    const std::string error = SDL_GetError();
    said.release();
    fail(initFailureReason(error, requested, display,
                           wantsX(requested) ? probeXServer(display) : XServerAnswer{}));
  }
  char driver[32] = "";
  SDL_VideoDriverName(driver, sizeof driver);
  if (!isSet(requested) && showsNoWindow(driver)) {
    // SDL goes down first, so that a text-mode driver gives the terminal back before the line.
    SDL_Quit();
    said.release();
    fail(noDisplayReason(driver, requested, display, probeXServer(display)));
  }
  const std::string text = said.release();
  std::fwrite(text.data(), 1, text.size(), stderr);
}
