// "-": each frame as the window shows it, 320 x 240 RGB24, rows from the top, on standard output.
#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "capture/frame_output.h"
#include "image/frame_store.h"
#include "image/palette.h"

namespace {

constexpr std::size_t kRowBytes = kScreenWidth * 3;

class RawOutput : public FrameOutput {
 public:
  bool prepare() override {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);  // no CR before each 0x0A byte
#endif
    return true;
  }

  TakeResult take(const CapturedFrame& captured) override {
    const FrameStore& window = captured.window;
    for (std::uint32_t y = 0; y < kScreenHeight; ++y) {
      const std::uint8_t* cells = window.indices + y * kScreenWidth;
      std::uint8_t* out = image_ + y * kRowBytes;
      for (std::uint32_t x = 0; x < kScreenWidth; ++x) {
        const std::uint32_t colour = Palette[cells[x]];
        *out++ = static_cast<std::uint8_t>(colour >> 16);
        *out++ = static_cast<std::uint8_t>(colour >> 8);
        *out++ = static_cast<std::uint8_t>(colour);
      }
    }
    // Flushed at each frame: the reader (a video encoder) gets the frame now, not a buffer later.
    errno = 0;
    if (std::fwrite(image_, 1, sizeof image_, stdout) != sizeof image_ ||
        std::fflush(stdout) != 0) {
      const int error = errno;
      error_ = "cannot write to standard output: " +
               std::string(error != 0 ? std::strerror(error) : "write failed");
      return TakeResult::kFailed;
    }
    return TakeResult::kWritten;
  }

  bool finish(CaptureClock::time_point, bool) override { return true; }

 private:
  std::uint8_t image_[kRowBytes * kScreenHeight];
};

}  // namespace

std::unique_ptr<FrameOutput> makeRawOutput() { return std::make_unique<RawOutput>(); }
