#include "capture/progress.h"

#include <cstdio>

#include "serial/printable_text.h"

namespace {

constexpr int kBarCells = 20;
constexpr auto kRateWindow = std::chrono::seconds(2);  // bytes per second over the last two

std::string rateText(double bytesPerSecond) {
  char text[32];
  if (bytesPerSecond >= 10000) {
    std::snprintf(text, sizeof text, "%.1f kB/s", bytesPerSecond / 1000);
  } else {
    std::snprintf(text, sizeof text, "%.0f B/s", bytesPerSecond);
  }
  return text;
}

}  // namespace

Progress::Progress(std::string port, unsigned long count, bool shown, bool terminal)
    : port_(printableText(port)), count_(count), shown_(shown), terminal_(terminal) {}

std::string Progress::line(const std::string& port, unsigned long count, const LinkProgress& now,
                           double bytesPerSecond) {
  std::string text = port + ": " + std::to_string(now.framesDone);
  text += count != 0 ? " of " + std::to_string(count) + " frames" : " frames";
  if (now.receiving && now.capacity > 0) {
    const std::uint32_t pixels = now.pixels < now.capacity ? now.pixels : now.capacity;
    const int percent = static_cast<int>(std::uint64_t{pixels} * 100 / now.capacity);
    const int filled = static_cast<int>(std::uint64_t{pixels} * kBarCells / now.capacity);
    text += ", next [" + std::string(filled, '#') + std::string(kBarCells - filled, '.') + "] ";
    text += (percent < 10 ? "  " : percent < 100 ? " " : "") + std::to_string(percent) + "%";
  } else {
    text += ", waiting for a frame";
  }
  return text + ", " + rateText(bytesPerSecond);
}

void Progress::tick(const LinkProgress& now, std::chrono::steady_clock::time_point at) {
  if (!shown_ || !terminal_) return;
  samples_.emplace_back(at, now.bytes);
  while (samples_.size() > 2 && at - samples_[1].first >= kRateWindow) samples_.pop_front();
  double rate = 0;
  const auto span = std::chrono::duration<double>(at - samples_.front().first).count();
  if (span > 0.05) rate = static_cast<double>(now.bytes - samples_.front().second) / span;
  const std::string text = line(port_, count_, now, rate);
  std::lock_guard<std::mutex> hold(mutex_);
  // Spaces over what is left of a longer line before.
  const std::size_t blank = lineLength_ > text.size() ? lineLength_ - text.size() : 0;
  std::fprintf(stderr, "\r%s%s", text.c_str(), std::string(blank, ' ').c_str());
  if (blank > 0) std::fprintf(stderr, "\r%s", text.c_str());
  std::fflush(stderr);
  lineLength_ = text.size();
}

void Progress::frameDone(unsigned long number, unsigned width, unsigned height,
                         const std::string& written) {
  if (!shown_ || terminal_) return;
  std::string text = port_ + ": frame " + std::to_string(number);
  if (count_ != 0) text += " of " + std::to_string(count_);
  text += " (" + std::to_string(width) + " x " + std::to_string(height) + ") written to ";
  text += written.empty() ? "standard output" : written;
  print(text);
}

void Progress::note(const std::string& text) {
  if (shown_) print(text);
}

void Progress::message(const std::string& text) { print(text); }

void Progress::clear() {
  std::lock_guard<std::mutex> hold(mutex_);
  clearLocked();
}

void Progress::clearLocked() {
  if (lineLength_ == 0) return;
  std::fprintf(stderr, "\r%s\r", std::string(lineLength_, ' ').c_str());
  std::fflush(stderr);
  lineLength_ = 0;
}

void Progress::print(const std::string& text) {
  std::lock_guard<std::mutex> hold(mutex_);
  clearLocked();
  std::fprintf(stderr, "qavel-capture: %s\n", printableText(text).c_str());
  std::fflush(stderr);
}
