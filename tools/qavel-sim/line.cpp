/*
 * Opens a pseudo-terminal, serial port or file as a Line and pushes bytes into it on a schedule.
 * The kind set at opening decides how writeAll reads poll events and errors: as a reader that
 * left, or as a failure. For a pty, waitForReader belongs before writeAll, which otherwise returns
 * ReaderGone while the device end is closed. Pacer holds the timing state between writes, and the
 * waiting functions share a stop flag that is checked around each sleep or poll.
 */
#include "tools/qavel-sim/line.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/raw_tty.h"
#include "protocol/wire_format.h"

namespace qsim {

namespace {

constexpr double kChunkSeconds = 0.005;
// A schedule this far behind means the reader stalled us: start afresh rather than burst.
constexpr double kStallSeconds = 0.25;

timespec now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t;
}

// Positive when b is the later. The nanosecond part may be negative and still adds up: from 1.9 s
// to 2.1 s is 1 - 0.8 = 0.2.
double secondsBetween(const timespec& a, const timespec& b) {
  return static_cast<double>(b.tv_sec - a.tv_sec) +
         static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
}

// s may be negative, as when Pacer moves its start back. Adding -1.5 to 10.2 s gives 9 s and
// -300000000 ns, which the second loop borrows into 8.7 s.
timespec addSeconds(timespec t, double s) {
  const double whole = static_cast<double>(static_cast<long long>(s));
  t.tv_sec += static_cast<time_t>(whole);
  t.tv_nsec += static_cast<long>((s - whole) * 1e9);
  while (t.tv_nsec >= 1000000000L) {
    t.tv_nsec -= 1000000000L;
    ++t.tv_sec;
  }
  while (t.tv_nsec < 0) {
    t.tv_nsec += 1000000000L;
    --t.tv_sec;
  }
  return t;
}

// The deadline is absolute, so a sleep broken by a signal resumes without growing longer.
// clock_nanosleep returns its error code instead of setting errno.
void sleepUntil(const timespec& when, const volatile std::sig_atomic_t* stop) {
  while (!*stop) {
    const int r = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr);
    if (r != EINTR) return;
  }
}

// Raw 8N1, no flow control, no echo, no translation of any byte.
bool makeRaw(int fd, long baud, std::string& error) {
  switch (qavel::posix::setRawTty(fd, baud)) {
    case qavel::posix::RawTtyResult::kDone:
      return true;
    case qavel::posix::RawTtyResult::kCannotRead:
      error = std::string("cannot read its terminal settings: ") + std::strerror(errno);
      return false;
    case qavel::posix::RawTtyResult::kCannotSet:
      error = std::string("cannot set it raw: ") + std::strerror(errno);
      return false;
    case qavel::posix::RawTtyResult::kNoSuchRate:
      break;
  }
  error = std::to_string(baud) + " is not a baud rate a serial port can be set to";
  return false;
}

// The current flags are read first so that adding O_NONBLOCK keeps the others.
bool setNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Bytes the viewer writes into the pty (it should send none) are read and thrown away, so that
// nothing backs up in the other direction.
void discardInput(int fd) {
  std::uint8_t buf[256];
  // Needs a non-blocking descriptor: the loop ends when an empty queue makes read return -1, where
  // a blocking one would hang.
  while (read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace

Pacer::Pacer(double bytesPerSecond) : rate_(bytesPerSecond) { restart(); }

// At 11520 bytes a second, 5 ms is 57.6, cut to 57 bytes. The minimum of 1 keeps very slow rates
// moving, and without pacing up to 65536 bytes go at a time.
std::size_t Pacer::chunkSize(std::size_t remaining) const {
  if (rate_ <= 0) return std::min<std::size_t>(remaining, 65536);
  const auto chunk = static_cast<std::size_t>(std::max(1.0, rate_ * kChunkSeconds));
  return std::min(remaining, chunk);
}

// The due time comes from the total sent since start_, so small oversleeps do not add up: at 10000
// bytes a second, after 5000 bytes, the next chunk is due 0.5 s after start_. Lateness of up to
// 0.25 s is made up by not sleeping.
void Pacer::beforeChunk(std::size_t bytes, const volatile std::sig_atomic_t* stop) {
  if (rate_ <= 0) return;
  const timespec t = now();
  const double due = static_cast<double>(sent_) / rate_;
  const double late = secondsBetween(start_, t) - due;
  if (late > kStallSeconds) {
    // Shifts the start so that this chunk is due right now while sent_ keeps counting: with due =
    // 2 s at time 10 s, start_ becomes 8 s.
    start_ = addSeconds(t, -due);
  } else if (late < 0) {
    sleepUntil(addSeconds(start_, due), stop);
  }
  sent_ += bytes;
}

void Pacer::restart() {
  start_ = now();
  sent_ = 0;
}

bool openPty(Line& line, std::string& error) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    if (master >= 0) close(master);
    return false;
  }
  const char* name = ptsname(master);
  if (name == nullptr) {
    error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
    close(master);
    return false;
  }
  // Copied at once, since ptsname returns a static buffer that a later call may overwrite.
  line.name = name;
  // Open the device end once to set it raw, then close it: from then on the master reports a
  // hang-up exactly while nobody has the device end open, which is how a viewer is noticed.
  const int slave = open(line.name.c_str(), O_RDWR | O_NOCTTY);
  if (slave < 0) {
    error = "cannot open " + line.name + ": " + std::strerror(errno);
    close(master);
    return false;
  }
  const bool raw = makeRaw(slave, kDeviceLine.baudRate, error);
  close(slave);
  if (!raw) {
    error = line.name + ": " + error;
    close(master);
    return false;
  }
  // Keeps a write from hanging on a full pty and lets discardInput stop when nothing is left to
  // read.
  if (!setNonBlocking(master)) {
    error = std::string("cannot make the pseudo-terminal non-blocking: ") + std::strerror(errno);
    close(master);
    return false;
  }
  line.fd = master;
  line.kind = LineKind::Pty;
  return true;
}

bool openDevice(const std::string& path, long baud, Line& line, std::string& error) {
  // Checked before opening, because merely opening a serial port can change its control lines.
  if (!qavel::posix::isTtyBaudRate(baud)) {
    error = std::to_string(baud) + " is not a baud rate a serial port can be set to";
    return false;
  }
  // O_NONBLOCK also keeps the open from waiting for a carrier signal. It stays set, so writeAll
  // must expect EAGAIN.
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!makeRaw(fd, baud, error)) {
    error = path + ": " + error;
    close(fd);
    return false;
  }
  // Drops bytes queued before the port was set raw.
  qavel::posix::discardTtyQueues(fd);
  line.fd = fd;
  line.kind = LineKind::Device;
  line.name = path;
  return true;
}

bool openOutputFile(const std::string& path, Line& line, std::string& error) {
  line.kind = LineKind::File;
  if (path == "-") {
    // Standard output is borrowed, not owned; closeLine leaves it open.
    line.fd = STDOUT_FILENO;
    line.name = "stdout";
    return true;
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  line.fd = fd;
  line.name = path;
  return true;
}

// Resetting fd to -1 makes a second call do nothing.
void closeLine(Line& line) {
  if (line.fd >= 0 && line.fd != STDOUT_FILENO) close(line.fd);
  line.fd = -1;
}

// No events are requested because poll reports POLLHUP regardless, and the zero timeout makes this
// a check, not a wait. A failed poll counts as a reader being present.
bool ptyReaderAbsent(const Line& line) {
  pollfd p{line.fd, 0, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLHUP) != 0;
}

// Does nothing once a reader is there, since a flush would then take bytes it is about to read.
void discardStaleBytes(const Line& line) {
  if (!ptyReaderAbsent(line)) return;
  // A flush of the master does not reach what is already queued in the device end: open that end
  // briefly and flush it from there.
  const int slave = open(line.name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (slave >= 0) {
    qavel::posix::discardTtyQueues(slave);
    // Closing brings back the hang-up state; left open, this descriptor would itself look like a
    // reader.
    close(slave);
  }
  qavel::posix::discardTtyQueues(line.fd);
}

bool waitForReader(const Line& line, const volatile std::sig_atomic_t* stop) {
  discardStaleBytes(line);
  while (ptyReaderAbsent(line)) {
    if (*stop) return false;
    sleepFor(0.05, stop);
  }
  // Give the viewer a moment to finish setting up its end (it may flush it) before sending.
  sleepFor(0.1, stop);
  qavel::posix::discardTtyQueues(line.fd);
  discardInput(line.fd);
  // A stop may also have arrived during the last short sleep.
  return !*stop;
}

// The outer loop takes one paced chunk at a time; the inner one repeats until the chunk is gone,
// since write may accept only part of it. After any result but Done, an unreported part of the
// data may already be out.
WriteResult writeAll(const Line& line, const std::uint8_t* data, std::size_t size, Pacer& pacer,
                     const volatile std::sig_atomic_t* stop, std::string& error) {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t chunkEnd = done + pacer.chunkSize(size - done);
    pacer.beforeChunk(chunkEnd - done, stop);
    while (done < chunkEnd) {
      if (*stop) return WriteResult::Stopped;
      pollfd p{line.fd, POLLOUT, 0};
      // The timeout brings the loop back to the stop check even when a stalled reader leaves the
      // line full.
      const int r = poll(&p, 1, 200);
      if (r < 0) {
        if (errno == EINTR) continue;
        error = std::string("poll: ") + std::strerror(errno);
        return WriteResult::Failed;
      }
      if (r == 0) continue;
      if (line.kind == LineKind::Pty) {
        // Tested before POLLOUT, because a pty can still accept bytes with nobody at the other
        // end.
        if (p.revents & POLLHUP) return WriteResult::ReaderGone;
        if (p.revents & POLLIN) discardInput(line.fd);
      } else if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        // On a pipe, POLLERR means the reading end was closed. POLLNVAL means a bad descriptor,
        // which is a failure for files too.
        if (line.kind == LineKind::File && !(p.revents & POLLNVAL)) return WriteResult::ReaderGone;
        error = line.name + " went away";
        return WriteResult::Failed;
      }
      if (!(p.revents & POLLOUT)) continue;
      const ssize_t n = write(line.fd, data + done, chunkEnd - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      // The reader can leave between poll and write, so the write's own error must be recognised
      // as well.
      if (n < 0 && line.kind == LineKind::Pty && errno == EIO) return WriteResult::ReaderGone;
      // EPIPE is seen here only if SIGPIPE is ignored, blocked or handled; by default the signal
      // ends the process first.
      if (n < 0 && line.kind == LineKind::File && errno == EPIPE) return WriteResult::ReaderGone;
      error = "writing to " + line.name + ": " + (n < 0 ? std::strerror(errno) : "nothing written");
      return WriteResult::Failed;
    }
  }
  return WriteResult::Done;
}

// Only a serial port has a transmission to wait for; other kinds return at once.
void drainLine(const Line& line) {
  if (line.kind == LineKind::Device) qavel::posix::waitUntilTtySent(line.fd);
}

// Fixes the end time once, so interruptions do not stretch the sleep. Zero or negative durations
// return immediately.
void sleepFor(double seconds, const volatile std::sig_atomic_t* stop) {
  if (seconds <= 0) return;
  sleepUntil(addSeconds(now(), seconds), stop);
}

}  // namespace qsim
