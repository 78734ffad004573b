/*
 * Makes a brief trial connection to an X server through libxcb, loaded at run time, and boils down
 * what reaches standard error meanwhile to a one-line refusal. Every early way out leaves the
 * default answer: not answered, no reason.
 */
#include "app/x_server_probe.h"

#ifndef _WIN32
#include <dlfcn.h>

#include "app/held_back_stderr.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The text as one line: its lines without the blanks at either end, joined by "; ".
std::string oneLine(const std::string& text) {
  std::string line;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::size_t first = start, last = end;
    while (first < last && isBlank(text[first])) ++first;
    while (last > first && isBlank(text[last - 1])) --last;
    // Lines of blanks alone add nothing: "\n a \r\n\nb\n" becomes "a; b".
    if (last > first) line += (line.empty() ? "" : "; ") + text.substr(first, last - first);
    start = end + 1;
  }
  return line;
}

}  // namespace
#endif

XServerAnswer probeXServer(const char* display) {
  XServerAnswer answer;
#ifndef _WIN32
  // Given a null name, xcb_connect would turn to the DISPLAY variable itself, so the probe stops
  // first.
  if (display == nullptr || display[0] == '\0') return answer;
  void* xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (xcb == nullptr) return answer;
  using Connect = void* (*)(const char* name, int* screen);
  using HasError = int (*)(void* connection);
  using Disconnect = void (*)(void* connection);
  const auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
  const auto hasError = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
  const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
  if (connect != nullptr && hasError != nullptr && disconnect != nullptr) {
    // libxcb writes a refusing server's reason straight to standard error.
    HeldBackStderr said;
    void* connection = connect(display, nullptr);
    // xcb_connect reports failure through an error state on a non-null connection, so the pointer
    // alone proves nothing; a failed connection must be disconnected too.
    answer.answered = connection != nullptr && hasError(connection) == 0;
    if (connection != nullptr) disconnect(connection);
    const std::string text = said.release();
    if (!answer.answered) answer.refusal = oneLine(text);
  }
  ::dlclose(xcb);
#else
  (void)display;
#endif
  return answer;
}
