// The main thread's wake-up on POSIX: a pipe whose write end a signal handler may use.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "app/main_wake.h"

namespace {

std::atomic<int> readEnd{-1};
std::atomic<int> writeEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

bool makeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
         ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

bool openMainWake() {
  if (readEnd.load() >= 0) return true;
  int ends[2];
  if (::pipe(ends) != 0) return false;
  if (!makeNonBlocking(ends[0]) || !makeNonBlocking(ends[1])) {
    ::close(ends[0]);
    ::close(ends[1]);
    return false;
  }
  readEnd.store(ends[0]);
  writeEnd.store(ends[1]);
  return true;
}

void wakeMainWait() {
  const int fd = writeEnd.load(std::memory_order_relaxed);
  if (fd < 0) return;
  const int saved = errno;
  const char byte = 1;
  // A full pipe (EAGAIN) already holds a pending wake-up.
  ssize_t ignored = ::write(fd, &byte, 1);
  (void)ignored;
  errno = saved;
}

int mainWakeFd() { return readEnd.load(std::memory_order_relaxed); }

void takeMainWake() {
  const int fd = readEnd.load(std::memory_order_relaxed);
  if (fd < 0) return;
  char bytes[64];
  while (::read(fd, bytes, sizeof bytes) == ssize_t(sizeof bytes)) {
  }
}
