/*
 * Points descriptor 2 at an in-memory file and later restores it, handing back what was caught; if
 * setup fails, standard error stays as it was.
 */
#include "app/held_back_stderr.h"

#include <cstdio>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

HeldBackStderr::HeldBackStderr() {
#ifndef _WIN32
  // A file in memory rather than a pipe: nothing that writes much can block on it.
  file_ = ::memfd_create("qavel-viewer-stderr", MFD_CLOEXEC);
  if (file_ < 0) return;
  std::fflush(stderr);
  saved_ = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (saved_ < 0 || ::dup2(file_, 2) < 0) {
    if (saved_ >= 0) ::close(saved_);
    ::close(file_);
    saved_ = file_ = -1;
  }
#endif
}

HeldBackStderr::~HeldBackStderr() { release(); }

std::string HeldBackStderr::release() {
  std::string text;
#ifndef _WIN32
  // Negative when nothing is held back or release() already ran, so the destructor may follow an
  // explicit call.
  if (saved_ < 0) return text;
  std::fflush(stderr);
  ::dup2(saved_, 2);
  ::close(saved_);
  saved_ = -1;
  char buffer[4096];
  for (off_t at = 0; text.size() < 65536;) {
    // Reads from an explicit offset, because the writes left the file's own position at its end.
    const ssize_t got = ::pread(file_, buffer, sizeof buffer, at);
    if (got <= 0) break;
    text.append(buffer, std::size_t(got));
    at += got;
  }
  ::close(file_);
  file_ = -1;
#endif
  return text;
}
