// "-": each frame as the window shows it, 320 x 240 RGB24, rows from the top, on standard output.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "protocol/frame_store.h"
#include "protocol/palette.h"
#include "recording/frame_output.h"

namespace {

constexpr std::size_t kRowBytes = kScreenWidth * 3;
constexpr std::size_t kImageBytes = kRowBytes * kScreenHeight;

// Writes all count bytes to standard output, unbuffered: the reader (a video encoder) gets the
// frame now; in pieces of a pipe's size, each one taken counted in taken. 0, or the errno of the
// write that failed.
int writeStandardOutput(const std::uint8_t* bytes, std::size_t count,
                        std::atomic<unsigned long>& taken) {
  constexpr std::size_t kPiece = 64 * 1024;
  while (count > 0) {
    const std::size_t piece = count < kPiece ? count : kPiece;
#ifdef _WIN32
    const int written = _write(1, bytes, static_cast<unsigned>(piece));
#else
    const ssize_t written = ::write(1, bytes, piece);
#endif
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    bytes += written;
    count -= static_cast<std::size_t>(written);
    taken.fetch_add(1, std::memory_order_relaxed);
  }
  return 0;
}

// The image being handed to the writer thread, and what became of it. Shared with the thread,
// which may outlive the output: a write to a reader that has stopped reading never returns, and
// the process ends with it still waiting.
struct Handover {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint8_t image[kImageBytes];
  bool waiting = false;  // an image is there for the thread, or being written
  bool writing = false;  // the thread is in its write
  bool quit = false;     // the thread is to end
  bool abandoned = false;
  int error = 0;  // of the write that failed; nothing more is written then
  std::atomic<unsigned long> piecesTaken{0};  // by the reader, so far
};

void writeImages(std::shared_ptr<Handover> handover) {
  std::unique_lock<std::mutex> lock(handover->mutex);
  for (;;) {
    handover->changed.wait(lock, [&] { return handover->waiting || handover->quit; });
    if (handover->quit) return;
    handover->writing = true;
    lock.unlock();
    const int error = writeStandardOutput(handover->image, kImageBytes, handover->piecesTaken);
    lock.lock();
    handover->writing = false;
    handover->waiting = false;
    handover->error = error;
    handover->changed.notify_all();
  }
}

// Each frame is written on a thread of its own, which take waits for: a reader that stops
// reading holds up that thread alone, and abandon ends the wait, so the run still ends at a stop
// or its timeout.
class RawOutput : public FrameOutput {
 public:
  ~RawOutput() override {
    if (!writer_.joinable()) return;
    bool stuck;
    {
      std::lock_guard<std::mutex> hold(handover_->mutex);
      handover_->quit = true;
      stuck = handover_->writing;
      handover_->changed.notify_all();
    }
    if (stuck) {
      writer_.detach();
    } else {
      writer_.join();
    }
  }

  // A standard output that takes no writes (closed at start, >&-, and so holding a placeholder;
  // or open for reading only) is known now, before the port or the window: not at the first
  // frame, seconds or hours later.
  bool prepare() override {
#ifdef _WIN32
    const bool writable = _get_osfhandle(1) >= 0;
    if (writable) _setmode(1, _O_BINARY);  // no CR before each 0x0A byte
#else
    const int flags = ::fcntl(1, F_GETFL);
    const bool writable = flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
#endif
    if (!writable) {
      error_ = "cannot write to standard output: " + std::string(std::strerror(EBADF)) +
               "; it is closed or open for reading only: send it into a program or a file "
               "(| ffmpeg ..., > clip.rgb)";
    }
    return writable;
  }

  TakeResult take(const CapturedFrame& captured) override {
    std::unique_lock<std::mutex> lock(handover_->mutex);
    if (handover_->abandoned) return TakeResult::kFailed;
    // Started here, on the link's worker, it is born with the stop signals held off as well.
    if (!writer_.joinable()) writer_ = std::thread(writeImages, handover_);
    const FrameStore& window = captured.window;
    for (std::uint32_t y = 0; y < kScreenHeight; ++y) {
      const std::uint8_t* cells = window.indices + y * kScreenWidth;
      std::uint8_t* out = handover_->image + y * kRowBytes;
      for (std::uint32_t x = 0; x < kScreenWidth; ++x) {
        const std::uint32_t colour = Palette[cells[x]];
        *out++ = static_cast<std::uint8_t>(colour >> 16);
        *out++ = static_cast<std::uint8_t>(colour >> 8);
        *out++ = static_cast<std::uint8_t>(colour);
      }
    }
    handover_->waiting = true;
    handover_->changed.notify_all();
    handover_->changed.wait(lock, [this] { return !handover_->waiting || handover_->abandoned; });
    if (handover_->waiting) return TakeResult::kFailed;  // abandoned: the run is ending
    if (handover_->error != 0) {
      error_ = "cannot write to standard output: " + std::string(std::strerror(handover_->error));
      return TakeResult::kFailed;
    }
    return TakeResult::kWritten;
  }

  void abandon() override {
    std::lock_guard<std::mutex> hold(handover_->mutex);
    handover_->abandoned = true;
    handover_->changed.notify_all();
  }

  // The frame given to the writer when the run ended is completed for a reader that reads, so
  // that the video ends with a whole image, however slowly it reads; one that has taken nothing
  // for half a second is waited for no longer.
  bool finish(CaptureClock::time_point, bool) override {
    std::unique_lock<std::mutex> lock(handover_->mutex);
    unsigned long taken = handover_->piecesTaken.load(std::memory_order_relaxed);
    while (!handover_->changed.wait_for(lock, kLastImageWait,
                                        [this] { return !handover_->waiting; })) {
      const unsigned long now = handover_->piecesTaken.load(std::memory_order_relaxed);
      if (now == taken) break;
      taken = now;
    }
    return true;
  }

 private:
  static constexpr std::chrono::milliseconds kLastImageWait{500};
  std::shared_ptr<Handover> handover_ = std::make_shared<Handover>();
  std::thread writer_;
};

}  // namespace

std::unique_ptr<FrameOutput> makeRawOutput() { return std::make_unique<RawOutput>(); }

std::string rawOutputToTerminalRefusal(const char* option) {
#ifdef _WIN32
  const bool terminal = _isatty(1) != 0;
#else
  const bool terminal = ::isatty(1) == 1;
#endif
  if (!terminal) return "";
  return std::string(option) +
         " - writes raw video to standard output, which is a terminal here; send it into a "
         "program or a file (| ffmpeg ..., > clip.rgb)";
}
