#include "ports/port_argument.h"

#include <cstdlib>

unsigned comNumberOf(const char* text) {
  if (text == nullptr) return 0;
  const char prefix[] = "COM";
  for (int i = 0; i < 3; ++i) {
    const char c = text[i];
    if (c != prefix[i] && c != prefix[i] + ('a' - 'A')) return 0;
  }
  unsigned number = 0;
  const char* digits = text + 3;
  if (*digits < '1' || *digits > '9') return 0;  // no leading zero, at least one digit
  for (const char* p = digits; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    number = number * 10 + unsigned(*p - '0');
    if (number > 255) return 0;
  }
  return number;
}

bool namesPort(const char* text) {
  if (text == nullptr) return false;
#ifndef _WIN32
  if (text[0] == '/') return true;
#endif
  return comNumberOf(text) != 0;
}

std::string linkNameForPort(const char* port) {
  if (port == nullptr) return "";
  if (unsigned number = comNumberOf(port)) {
    const std::string name = "COM" + std::to_string(number);
#ifdef _WIN32
    if (number > 9) return "\\\\.\\" + name;
#endif
    return name;
  }
#ifndef _WIN32
  if (port[0] == '/') {
    ::setenv("QAVEL_COM255", port, 1);
    return "COM255";
  }
#endif
  return "";
}

bool readPortArgument(const char* text, std::string& shown, std::string& link) {
  const std::string name = linkNameForPort(text);
  if (name.empty()) return false;
  const unsigned number = comNumberOf(text);
  shown = number != 0 ? "COM" + std::to_string(number) : std::string(text);
  link = name;
  return true;
}
