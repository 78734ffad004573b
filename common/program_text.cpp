/*
 * Writes a text, flushes it, and turns a failure into a message and the caller's status.
 */
#include "common/program_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int printProgramText(const char* program, const std::string& text, int failureStatus) {
  errno = 0;
  std::fputs(text.c_str(), stdout);
  // A buffered write may fail only at the flush; ferror keeps an earlier failure.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  const int error = errno;
  std::fprintf(stderr, "%s: cannot write to standard output: %s\n", program,
               error != 0 ? std::strerror(error) : "write failed");
  return failureStatus;
}
