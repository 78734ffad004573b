/*
 * Turns the driver SDL chose, the driver requested, DISPLAY and the X server's answer into the
 * text of a start-up failure. These functions only compare and build strings; startVideo does the
 * probing and exits. displayCause supplies the X part of both reasons, and its empty result means
 * there is no cause to add.
 */
#include "app/video_check.h"

#include <cstring>

bool showsNoWindow(const char* videoDriver) {
  if (videoDriver == nullptr) return true;
  static const char* const kNoWindow[] = {"caca", "aalib", "dummy", "offscreen", "evdev"};
  for (const char* name : kNoWindow) {
    if (std::strcmp(videoDriver, name) == 0) return true;
  }
  return false;
}

std::string displayCause(const char* display, const XServerAnswer& answer) {
#ifndef _WIN32
  if (display == nullptr || display[0] == '\0') return "DISPLAY is not set";
  if (answer.answered) return "";
  const std::string server = "the X server of DISPLAY=" + std::string(display);
  if (!answer.refusal.empty()) return server + " refused the connection: " + answer.refusal;
  return server + " cannot be reached";
#else
  (void)display;
  (void)answer;
  return "";
#endif
}

bool wantsX(const char* requestedDriver) {
  return requestedDriver == nullptr || requestedDriver[0] == '\0' ||
         std::strcmp(requestedDriver, "x11") == 0;
}

std::string noDisplayReason(const char* videoDriver, const char* requestedDriver,
                            const char* display, const XServerAnswer& answer) {
  // A requested driver is accepted even if it shows nothing, so this test precedes the driver
  // check.
  if (requestedDriver != nullptr && requestedDriver[0] != '\0') return "";
  if (!showsNoWindow(videoDriver)) return "";
  const std::string cause = displayCause(display, answer);
  // showsNoWindow counts null as windowless, so null can get here, and a std::string must not be
  // built from it.
  const std::string driver = videoDriver != nullptr ? videoDriver : "";
  return "no display" + (cause.empty() ? "" : ": " + cause) + " (SDL could start only its \"" +
         driver + "\" driver, which opens no window)";
}

std::string initFailureReason(const std::string& sdlError, const char* requestedDriver,
                              const char* display, const XServerAnswer& answer) {
  if (!wantsX(requestedDriver)) return sdlError;
  const std::string cause = displayCause(display, answer);
  // With DISPLAY unset and no driver requested, error E becomes "E (DISPLAY is not set)".
  return cause.empty() ? sdlError : sdlError + " (" + cause + ")";
}
