/*
 * Asks the system afresh at each call, about standard error and not standard output, once for
 * Windows and once for POSIX.
 */
#include "capture/terminal.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <cstdio>

bool standardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

unsigned standardErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  // Left and Right both count as part of the window: 0 to 79 is 80 columns.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<unsigned>(columns) : 0;
}
#else
#include <sys/ioctl.h>
#include <unistd.h>

bool standardErrorIsTerminal() { return ::isatty(2) == 1; }

unsigned standardErrorColumns() {
  struct winsize size {};
  if (::ioctl(2, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}
#endif
