#include "common/stderr_lines.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Bytes taken and not yet written. A writer thread that merely lags (a busy machine, a burst of
// frames) loses nothing to a file or a terminal that takes all; the bound keeps memory flat.
constexpr std::size_t kMostWaiting = 2 * 1024 * 1024;
constexpr std::size_t kMostNotesWaiting = 1024 * 1024;  // the rest is for errors
constexpr std::size_t kRoomForErrors = 16 * 1024;  // kept free in a pipe; half of a smaller one
constexpr auto kStuck = std::chrono::milliseconds(250);  // a write that has taken this long waits
constexpr auto kWaitAtExit = std::chrono::milliseconds(500);

struct Writer {
  std::mutex mutex;
  std::condition_variable changed;
  std::string waiting;      // taken, not yet being written
  std::size_t writing = 0;  // bytes of the write under way
  std::chrono::steady_clock::time_point writingSince;
  bool ended = false;  // at exit, with everything written: texts are written as they come
  std::thread thread;
};

// Never deleted: at exit its thread may still be blocked in a write.
std::atomic<Writer*> writer{nullptr};
std::once_flag starting;

// Writes all of text to standard error, unless standard error fails for good. May block.
void put(const std::string& text) {
  std::size_t done = 0;
#ifdef _WIN32
  // Through the runtime's descriptor, which the viewer's SDL points at stderr.txt, in its text
  // mode, as fprintf writes.
  const int fd = _fileno(stderr);
  while (done < text.size()) {
    const int wrote = _write(fd, text.data() + done, static_cast<unsigned>(text.size() - done));
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
#else
  while (done < text.size()) {
    const ssize_t wrote = ::write(2, text.data() + done, text.size() - done);
    if (wrote > 0) {
      done += static_cast<std::size_t>(wrote);
    } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The open file description is shared, and another program made it non-blocking.
      pollfd ready{2, POLLOUT, 0};
      ::poll(&ready, 1, 100);
    } else if (wrote == 0 || errno != EINTR) {
      return;  // closed under us (EPIPE), or the placeholder of a closed stream (EBADF)
    }
  }
#endif
}

void writeInTurn(Writer* w) {
  std::unique_lock<std::mutex> lock(w->mutex);
  for (;;) {
    w->changed.wait(lock, [w] { return !w->waiting.empty() || w->ended; });
    if (w->ended) return;
    // All that waits in one write, in the order taken.
    const std::string text = std::move(w->waiting);
    w->waiting.clear();
    w->writing = text.size();
    w->writingSince = std::chrono::steady_clock::now();
    lock.unlock();
    put(text);
    lock.lock();
    w->writing = 0;
    w->changed.notify_all();
  }
}

// At exit: waits a moment for what is left; with everything written, the thread ends, as every
// other thread of the program has (a thread still running would also keep a thread checker's
// exit waiting). One still blocked in a write goes with the process.
void endAtExit() {
  Writer* w = writer.load();
  {
    std::unique_lock<std::mutex> lock(w->mutex);
    const auto written = [w] { return w->writing == 0 && w->waiting.empty(); };
    if (!w->changed.wait_for(lock, kWaitAtExit, written)) return;
    w->ended = true;
    w->changed.notify_all();
  }
  w->thread.join();
}

void start() {
  Writer* w = new Writer;
#ifndef _WIN32
  // Born with every signal held off: a stop signal goes to a thread that waits for it.
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
#endif
  try {
    w->thread = std::thread(writeInTurn, w);
    writer.store(w);
  } catch (const std::system_error&) {
    delete w;
  }
#ifndef _WIN32
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
#endif
  if (writer.load() != nullptr) std::atexit(endAtExit);
}

#ifdef _WIN32
bool takesNow() { return true; }
std::size_t roomBeyondErrors() { return SIZE_MAX; }
#else
// Whether standard error takes a write now, as far as the system tells.
bool takesNow() {
  pollfd ready{2, POLLOUT, 0};
  return ::poll(&ready, 1, 0) == 1 && ready.revents == POLLOUT;
}

// What a pipe at standard error takes beyond the room it keeps for errors; SIZE_MAX when
// standard error is no pipe, or its fill cannot be told.
std::size_t roomBeyondErrors() {
#if defined(F_GETPIPE_SZ) && defined(FIONREAD)
  struct stat status;
  if (::fstat(2, &status) != 0 || !S_ISFIFO(status.st_mode)) return SIZE_MAX;
  const int capacity = ::fcntl(2, F_GETPIPE_SZ);
  int queued = 0;
  if (capacity <= 0 || ::ioctl(2, FIONREAD, &queued) != 0 || queued < 0) return SIZE_MAX;
  const std::size_t size = static_cast<std::size_t>(capacity);
  const std::size_t used = static_cast<std::size_t>(queued) + std::min(kRoomForErrors, size / 2);
  return used < size ? size - used : 0;
#else
  return SIZE_MAX;
#endif
}
#endif

}  // namespace

bool sayOnStderr(StderrText kind, std::string text) {
  std::call_once(starting, start);
  Writer* w = writer.load();
  std::unique_lock<std::mutex> hold;
  if (w != nullptr) hold = std::unique_lock<std::mutex>(w->mutex);
  if (w == nullptr || w->ended) {  // no thread, or no more: errors as they come, nothing else
    if (hold.owns_lock()) hold.unlock();
    if (kind == StderrText::kError) put(text);
    return kind == StderrText::kError;
  }
  const std::size_t unwritten = w->writing + w->waiting.size();
  const std::size_t after = unwritten + text.size();
  if (kind == StderrText::kProgress) {
    const bool stuck =
        w->writing != 0 && std::chrono::steady_clock::now() - w->writingSince > kStuck;
    if (stuck || !takesNow()) return false;
  }
  if (kind != StderrText::kError && after > roomBeyondErrors()) return false;
  const std::size_t most = kind == StderrText::kError ? kMostWaiting : kMostNotesWaiting;
  if (unwritten != 0 && after > most) return false;
  w->waiting += text;
  w->changed.notify_all();
  return true;
}

bool stderrWritten(std::chrono::milliseconds longest) {
  Writer* w = writer.load();
  if (w == nullptr) return true;
  std::unique_lock<std::mutex> lock(w->mutex);
  return w->changed.wait_for(lock, longest, [w] { return w->writing == 0 && w->waiting.empty(); });
}
