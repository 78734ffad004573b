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

std::string noDisplayReason(const char* videoDriver, const char* requestedDriver,
                            const char* display) {
  if (requestedDriver != nullptr && requestedDriver[0] != '\0') return "";
  if (!showsNoWindow(videoDriver)) return "";
  std::string reason = "no display";
#ifndef _WIN32
  if (display == nullptr || display[0] == '\0') {
    reason += ": DISPLAY is not set";
  } else {
    reason += ": the X server of DISPLAY=" + std::string(display) + " cannot be reached";
  }
#else
  (void)display;
#endif
  const std::string driver = videoDriver != nullptr ? videoDriver : "";
  return reason + " (SDL could start only its \"" + driver + "\" driver, which opens no window)";
}
