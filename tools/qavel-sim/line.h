// The line the frames go out on: a pseudo-terminal, a serial port or a plain file, and the pacing
// that makes a pty or a file deliver bytes no faster than a real serial line would.
#pragma once

#include <time.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qsim {

// Spreads bytes evenly over time at a rate, in small chunks against the monotonic clock.
class Pacer {
 public:
  // bytesPerSecond <= 0: no pacing.
  explicit Pacer(double bytesPerSecond);
  // Bytes to write next: about 5 ms worth of the line (all that is left when not pacing).
  std::size_t chunkSize(std::size_t remaining) const;
  // Sleeps until a chunk of bytes is due, then counts it as sent. After a stall (a reader that
  // was slow or away) the schedule starts afresh instead of catching up in a burst.
  void beforeChunk(std::size_t bytes, const volatile std::sig_atomic_t* stop);
  // Starts the schedule afresh from now.
  void restart();

 private:
  double rate_;
  timespec start_{};
  std::uint64_t sent_ = 0;
};

enum class LineKind { Pty, Device, File };

struct Line {
  int fd = -1;
  LineKind kind = LineKind::File;
  std::string name;  // the pty's device end, the device path or the file name
};

// Creates a pseudo-terminal in raw mode and keeps its master end; line.name is the device end.
bool openPty(Line& line, std::string& error);
// Opens a serial port, raw 8N1 without flow control at the baud rate.
bool openDevice(const std::string& path, long baud, Line& line, std::string& error);
// Opens a file for writing (created or truncated); "-" is stdout.
bool openOutputFile(const std::string& path, Line& line, std::string& error);
void closeLine(Line& line);

// Pty: true while nobody has the device end open.
bool ptyReaderAbsent(const Line& line);
// Pty, while nobody has the device end open: throws away what the last reader left unread, so
// that the next one starts on a fresh frame rather than a stale backlog.
void discardStaleBytes(const Line& line);
// Pty: discardStaleBytes, then waits until the device end is open. False when stopped first.
bool waitForReader(const Line& line, const volatile std::sig_atomic_t* stop);

enum class WriteResult {
  Done,
  ReaderGone,  // the pty's device end was closed, or the reader of a pipe went away
  Stopped,
  Failed,
};

// Writes all bytes, paced. On Failed, error says why.
WriteResult writeAll(const Line& line, const std::uint8_t* data, std::size_t size, Pacer& pacer,
                     const volatile std::sig_atomic_t* stop, std::string& error);

// Device: waits until everything written has left the port.
void drainLine(const Line& line);

// Sleeps for a time, in small steps so that a stop request ends it early.
void sleepFor(double seconds, const volatile std::sig_atomic_t* stop);

}  // namespace qsim
