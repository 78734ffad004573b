// A program's own text on standard output (--help, --version, --list), where a text that did not
// get there is an error: a script must never take a lost --version for an empty one.
#pragma once

#include <string>

// Writes text to standard output and flushes it: 0 once all of it is there. Otherwise says
//   PROGRAM: cannot write to standard output: No space left on device
// on standard error and returns failureStatus.
int printProgramText(const char* program, const std::string& text, int failureStatus);
