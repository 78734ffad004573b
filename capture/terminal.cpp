#include "capture/terminal.h"

#ifdef _WIN32
#include <io.h>

#include <cstdio>

bool standardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }
bool standardOutputIsTerminal() { return _isatty(_fileno(stdout)) != 0; }
#else
#include <unistd.h>

bool standardErrorIsTerminal() { return ::isatty(2) == 1; }
bool standardOutputIsTerminal() { return ::isatty(1) == 1; }
#endif
