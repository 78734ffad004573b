// The progress display on standard error (standard output may carry raw video): on a terminal
// one line redrawn in place, otherwise one plain line per finished frame. Lines of its own (notes,
// the reason the run ended) may come from any thread; the in-place line is cleared for them. The
// names in them are the user's: every control character is shown as an escape. Nothing here
// waits for standard error (common/stderr_lines.h): progress it cannot take at once is dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "common/stderr_lines.h"

// What the link's worker has received so far, for the display only: relaxed atomics copied from
// the worker's own counts after each byte, never the decoder's fields themselves.
struct LinkProgress {
  std::uint64_t bytes = 0;
  std::uint32_t pixels = 0;    // pixel bytes of the frame arriving
  std::uint32_t capacity = 0;  // its width x height
  bool receiving = false;      // a header has come and its terminator not yet
  bool deviceGone = false;     // --reconnect: the line has ended, and the port is looked for
  unsigned long framesDone = 0;
};

class Progress {
 public:
  // count: frames asked for (0: no limit). shown: whether progress is displayed at all (not
  // --quiet); terminal: whether standard error is one.
  Progress(std::string port, unsigned long count, bool shown, bool terminal);

  // Main thread, a few times a second: redraws the line (terminal only).
  void tick(const LinkProgress& now, std::chrono::steady_clock::time_point at);
  // A frame written, on the worker: its plain line (not a terminal only). written: the file, or
  // "" for standard output.
  void frameDone(unsigned long number, unsigned width, unsigned height, const std::string& written);
  // A line of its own, shown unless progress is off.
  void note(const std::string& text);
  // A note shown even with progress off (what the run does not do as asked). A note may come
  // with every frame, so it never takes the room standard error keeps for errors.
  void notice(const std::string& text);
  // A line of its own, always shown (errors, and why the run ended).
  void message(const std::string& text);
  // Main thread, at the end: the in-place line goes.
  void clear();

  // The in-place line for these figures. With columns (0: any width) it is shorter than that, as
  // a line that wraps cannot be redrawn in place: a long port name loses its beginning
  // ("...if00-port0: "), then the port and the bar go, then the end of the line.
  static std::string line(const std::string& port, unsigned long count, const LinkProgress& now,
                          double bytesPerSecond, unsigned columns = 0);

 private:
  std::string clearing() const;  // what clears the in-place line, "" when none is shown
  void print(StderrText kind, const std::string& text);

  const std::string port_;
  const unsigned long count_;
  const bool shown_;
  const bool terminal_;
  std::mutex mutex_;            // one writer at a time, so lines go out in the order said
  std::size_t lineLength_ = 0;  // of the in-place line on screen; 0 when none is
  unsigned columns_ = 0;        // of the terminal at the last redraw; 0 when not known
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> samples_;
};
