#include "ports/reopen_report.h"

bool portIsMissing(const char* name, DWORD error) {
  if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return false;
#ifdef _WIN32
  (void)name;
  return true;
#else
  // The stand-in refuses what is no serial device as not found: that is there, and refused.
  return qavel::posix::notASerialDevice(name) == nullptr;
#endif
}

std::string ReopenReport::after(const std::string& message,
                                std::chrono::steady_clock::time_point now) {
  if (message != seen) {
    seen = message;
    seenSince = now;
  }
  if (seen.empty() || seen == said || now - seenSince < kSettle) return "";
  said = seen;
  return said;
}
