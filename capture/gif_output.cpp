// NAME.gif: one animated GIF of every frame, in real time, written frame by frame into its
// temporary and given its name when the run ends.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "capture/frame_output.h"
#include "image/file_output.h"
#include "image/frame_store.h"
#include "image/gif_writer.h"

namespace {

// GIF delays are 16-bit centiseconds: a longer pause shows for the longest one, 655.35 s.
constexpr std::int64_t kLongestDelay = 65535;

class GifOutput : public FrameOutput {
 public:
  GifOutput(const OutputName& name, CaptureClock::time_point start)
      : path_(name.text), start_(start) {}

  bool prepare() override {
    if (!file_.begin(path_.c_str())) {
      error_ = "cannot write " + path_ + ": " + fileErrorText(file_.error());
      return false;
    }
    writer_ = std::make_unique<GifWriter>(file_.sink());
    return checked();
  }

  // A frame is written once the next one has arrived, since its delay is the time between their
  // terminators. The first image is the whole window (black around a smaller first frame), later
  // ones only the frame's own cells; a frame without pixels changes nothing on the screen, so the
  // image before it simply shows for longer.
  TakeResult take(const CapturedFrame& captured) override {
    const FrameStore& image = pendingNumber_ == 0 ? captured.window : captured.frame;
    if (pendingNumber_ != 0 && (image.width == 0 || image.height == 0)) {
      note_ = "frame " + std::to_string(captured.number) +
              " has no pixels: the GIF shows the one before it for longer";
      return TakeResult::kSkipped;
    }
    if (pendingNumber_ != 0) {
      const std::int64_t shown = centisecondsAt(captured.arrived);
      lastDelay_ = shown - pendingShown_;
      writePending(lastDelay_);
      if (!checked()) return TakeResult::kFailed;
    }
    copy(image, pending_);
    pendingShown_ = centisecondsAt(captured.arrived);
    pendingNumber_ = captured.number;
    written_ = path_;
    return TakeResult::kWritten;
  }

  bool finish(CaptureClock::time_point end, bool byCount) override {
    if (writer_ == nullptr) return false;
    if (pendingNumber_ == 0) {
      // No frame: no GIF. Whatever was at the name stays as it was.
      writer_.reset();
      file_.discard();
      return true;
    }
    // Ended by its count, the last frame's time is not over: it shows as long as the one before.
    writePending(byCount ? lastDelay_ : centisecondsAt(end) - pendingShown_);
    const bool finished = writer_->finish();
    if (!finished) checked();
    writer_.reset();
    if (!finished) {
      file_.discard();
      return false;
    }
    if (file_.publish(true) != SaveResult::kSaved) {
      error_ = "cannot write " + path_ + ": " + fileErrorText(file_.error());
      return false;
    }
    return true;
  }

 private:
  // Each terminator's time in whole centiseconds from the start of the run, rounded to the
  // nearest: every delay is the difference of two of these, so rounding never adds up.
  std::int64_t centisecondsAt(CaptureClock::time_point t) const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - start_).count();
    return (ms + 5) / 10;
  }

  void writePending(std::int64_t delay) {
    if (delay < 0) delay = 0;
    if (delay > kLongestDelay) delay = kLongestDelay;
    writer_->putFrame(pending_, static_cast<std::uint16_t>(delay));
  }

  static void copy(const FrameStore& from, FrameStore& to) {
    to.width = from.width;
    to.height = from.height;
    std::copy(from.indices, from.indices + std::uint32_t{from.width} * from.height, to.indices);
  }

  bool checked() {
    if (!writer_->failed()) return true;
    error_ = "cannot write " + path_ + ": " +
             (file_.error() != 0 ? fileErrorText(file_.error()) : std::string("giflib failed"));
    return false;
  }

  std::string path_;
  CaptureClock::time_point start_;
  OutputFile file_;
  std::unique_ptr<GifWriter> writer_;
  FrameStore pending_{};
  std::int64_t pendingShown_ = 0;
  unsigned long pendingNumber_ = 0;  // 0 while no frame is waiting
  std::int64_t lastDelay_ = 0;
};

}  // namespace

std::unique_ptr<FrameOutput> makeGifOutput(const OutputName& name, CaptureClock::time_point start) {
  return std::make_unique<GifOutput>(name, start);
}
