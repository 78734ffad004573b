/*
 * Shows how a run is going on standard error. On a terminal, tick redraws one line in place;
 * elsewhere frameDone prints a line for each frame. Messages first wipe the drawn line, whose
 * length lineLength_ remembers under mutex_.
 */
#include "capture/progress.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "capture/terminal.h"
#include "common/printable_text.h"
#include "common/stderr_lines.h"

namespace {

constexpr int kBarCells = 20;
constexpr auto kRateWindow = std::chrono::seconds(2);  // bytes per second over the last two

// 11520 gives "11.5 kB/s", 9600 gives "9600 B/s".
std::string rateText(double bytesPerSecond) {
  char text[32];
  if (bytesPerSecond >= 10000) {
    std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / 1000);
  } else {
    std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
  }
  return text;
}

// The most characters a row takes without wrapping on a terminal of these columns.
std::size_t widestRow(unsigned columns) {
  // One column stays free, so 80 columns take 79 characters. 0 columns means the width is unknown
  // and sets no limit.
  return columns > 0 ? columns - 1 : std::numeric_limits<std::size_t>::max();
}

}  // namespace

Progress::Progress(std::string port, unsigned long count, bool shown, bool terminal)
    : port_(printableText(port)), count_(count), shown_(shown), terminal_(terminal) {}

// Tries three forms: the full line, the line with the front of the port cut off, then short
// wording without the port.
std::string Progress::line(const std::string& port, unsigned long count, const LinkProgress& now,
                           double bytesPerSecond, unsigned columns) {
  std::string frames = std::to_string(now.framesDone);
  frames += count != 0 ? " of " + std::to_string(count) + " frames" : " frames";
  std::string next = ", waiting for a frame";
  std::string shortNext = ", waiting";
  if (now.deviceGone) {
    next = ", waiting for the device";
    shortNext = ", no device";
  } else if (now.receiving && now.capacity > 0) {
    // Held to the capacity, or the count of dots in the bar could go negative.
    const std::uint32_t pixels = now.pixels < now.capacity ? now.pixels : now.capacity;
    // The product is taken in 64 bits so that it cannot overflow. 38400 of 76800 pixels give 50%
    // and 10 of the 20 cells.
    const int percent = static_cast<int>(std::uint64_t{pixels} * 100 / now.capacity);
    const int filled = static_cast<int>(std::uint64_t{pixels} * kBarCells / now.capacity);
    const std::string shown = std::to_string(percent) + "%";
    next = ", next [" + std::string(filled, '#') + std::string(kBarCells - filled, '.') + "] ";
    // Pads the percentage to three digits, so the line does not shift as it grows.
    next += (percent < 10 ? "  " : percent < 100 ? " " : "") + shown;
    shortNext = ", next " + shown;
  }
  const std::string figures = ": " + frames + next + ", " + rateText(bytesPerSecond);
  std::string text = port + figures;
  if (columns == 0 || text.size() < columns) return text;
  const std::size_t room = columns - 1;
  const std::string ellipsis = "...";
  if (figures.size() + ellipsis.size() < room) {
    // Keeps the end of the port. With 80 columns and 60 characters of figures, 79 - 60 - 3 = 16
    // bytes of it stay. The full line did not fit, so the port is longer than that and the
    // subtraction cannot wrap.
    std::size_t from = port.size() - (room - figures.size() - ellipsis.size());
    // The cut falls between two characters, never inside one of several bytes.
    while (from < port.size() && (static_cast<unsigned char>(port[from]) & 0xC0) == 0x80) ++from;
    return ellipsis + port.substr(from) + figures;
  }
  text = frames + shortNext + ", " + rateText(bytesPerSecond);
  return text.size() <= room ? text : text.substr(0, room);
}

void Progress::tick(const LinkProgress& now, std::chrono::steady_clock::time_point at) {
  if (!shown_ || !terminal_) return;
  // The front sample is dropped only once the next one is two seconds old too. With samples at 0,
  // 1, 2 and 3 s, the one at 1 s becomes the front and the rate spans a full 2 s.
  samples_.emplace_back(at, now.bytes);
  while (samples_.size() > 2 && at - samples_[1].first >= kRateWindow) samples_.pop_front();
  double rate = 0;
  const auto span = std::chrono::duration<double>(at - samples_.front().first).count();
  // The first tick has a span of 0; until 50 ms have passed the rate stays 0 rather than dividing
  // by almost nothing.
  if (span > 0.05) rate = static_cast<double>(now.bytes - samples_.front().second) / span;
  const unsigned columns = standardErrorColumns();
  const std::string text = line(port_, count_, now, rate, columns);
  std::lock_guard<std::mutex> hold(mutex_);
  // Kept for clearing(), which is not given a width.
  columns_ = columns;
  // Spaces over what is left of a longer line before (within the terminal's width now).
  const std::size_t covered = std::min(lineLength_, widestRow(columns));
  // A line of 60 characters followed by one of 52 needs 8 spaces. The text is then written again
  // to bring the cursor back to its end.
  const std::size_t blank = covered > text.size() ? covered - text.size() : 0;
  std::string redraw = "\r" + text + std::string(blank, ' ');
  if (blank > 0) redraw += "\r" + text;
  // A terminal that takes nothing now (stopped with ^S) keeps the line it shows.
  if (sayOnStderr(StderrText::kProgress, std::move(redraw))) lineLength_ = text.size();
}

void Progress::frameDone(unsigned long number, unsigned width, unsigned height,
                         const std::string& written) {
  if (!shown_ || terminal_) return;
  std::string text = port_ + ": frame " + std::to_string(number);
  if (count_ != 0) text += " of " + std::to_string(count_);
  text += " (" + std::to_string(width) + " x " + std::to_string(height) + ") written to ";
  text += written.empty() ? "standard output" : written;
  print(StderrText::kProgress, text);
}

void Progress::note(const std::string& text) {
  if (shown_) print(StderrText::kNote, text);
}

// Unlike note, this prints even when the progress display is off.
void Progress::notice(const std::string& text) { print(StderrText::kNote, text); }

void Progress::message(const std::string& text) { print(StderrText::kError, text); }

void Progress::clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  // The end of the display, kept as an error is: else the last word would follow the bar.
  if (lineLength_ != 0 && sayOnStderr(StderrText::kError, clearing())) lineLength_ = 0;
}

// The caller must hold mutex_. The blanks stop at the last known width, as more would wrap onto
// another row.
std::string Progress::clearing() const {
  if (lineLength_ == 0) return "";
  const std::size_t blank = std::min(lineLength_, widestRow(columns_));
  return "\r" + std::string(blank, ' ') + "\r";
}

// The wipe and the message go out in one call, so nothing can come between them. If it is not
// taken, lineLength_ stays and the next call wipes the line.
void Progress::print(StderrText kind, const std::string& text) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (sayOnStderr(kind, clearing() + "qavel-capture: " + printableText(text) + "\n")) {
    lineLength_ = 0;
  }
}
