// --reconnect: what a program that waits for its port says of the looks that did not open it.
#pragma once

#include <chrono>
#include <string>

#include "serial/win32_api.h"

// Whether an open that failed with error found nothing at name: no device there (yet), as
// opposed to one that is there and is refused (busy, not permitted, not a serial device).
bool portIsMissing(const char* name, DWORD error);

// One wait for a port: while the device is missing nothing is said (the wait says it); once the
// port is there and has failed to open for the same reason over kSettle, that reason is said once,
// and again only when it changes. A port that comes back refused for a moment (udev gives a new
// node its group and mode a few milliseconds after making it) is said nothing of.
struct ReopenReport {
  static constexpr std::chrono::milliseconds kSettle{1000};

  std::string seen;  // the failure of the latest looks, "" while the device is missing
  std::chrono::steady_clock::time_point seenSince;
  std::string said;  // the last line said in this wait

  // After a look that did not open the port: message is openFailureMessage's line for it, or ""
  // when the device is missing. Returns the line to say now, or "".
  std::string after(const std::string& message, std::chrono::steady_clock::time_point now);
};
