// NAME.gif: one animated GIF of every frame, in real time, written frame by frame into its
// temporary and given its name when the run ends.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "files/file_output.h"
#include "pictures/gif_writer.h"
#include "protocol/frame_store.h"
#include "recording/frame_output.h"

namespace {

// GIF delays are 16-bit centiseconds: a longer pause shows for the longest one, 655.35 s.
constexpr std::int64_t kLongestDelay = 65535;

// The byte that ends every GIF.
constexpr std::uint8_t kTrailer = 0x3B;

class GifOutput : public FrameOutput {
 public:
  GifOutput(const OutputName& name, CaptureClock::time_point start)
      : path_(name.text), start_(start) {}

  bool prepare() override {
    error_ = cannotReplaceAt(path_);  // else the GIF could never take its name
    if (!error_.empty()) return false;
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
      return TakeResult::kUnchanged;
    }
    if (pendingNumber_ != 0) {
      const std::int64_t shown = centisecondsAt(captured.arrived);
      lastDelay_ = shown - pendingShown_;
      if (!writePending(lastDelay_)) {
        keepFramesWritten();
        return TakeResult::kFailed;
      }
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
    if (!writePending(byCount ? lastDelay_ : centisecondsAt(end) - pendingShown_)) {
      keepFramesWritten();
      return false;
    }
    writer_.reset();  // giflib's own trailer: the one on disk already ends the GIF
    if (file_.publishLastWhole(true) != SaveResult::kSaved) {
      error_ = "cannot write " + path_ + ": " + fileErrorText(file_.error()) + whereLeftBehind();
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

  // Puts the waiting frame into the GIF, which is then whole on disk with it (its trailer after
  // it, to be overwritten by the next frame). False when a write has failed.
  bool writePending(std::int64_t delay) {
    if (delay < 0) delay = 0;
    if (delay > kLongestDelay) delay = kLongestDelay;
    writer_->putFrame(pending_, static_cast<std::uint16_t>(delay));
    if (writer_->failed() || !file_.markWhole(&kTrailer, 1)) return false;
    ++framesWhole_;
    return true;
  }

  // A write has failed (a full disk, a file size limit): the GIF as it stood after its last whole
  // frame takes its name, so that the frames before are kept; with none, nothing does.
  void keepFramesWritten() {
    const int error = file_.error();
    error_ = "cannot write " + path_ + ": " +
             (error != 0 ? fileErrorText(error) : std::string("giflib failed"));
    writer_.reset();  // what it still puts comes after the mark, and goes
    if (framesWhole_ == 0) {
      file_.discard();
    } else if (file_.publishLastWhole(true) == SaveResult::kSaved) {
      error_ += "; it holds the " + framesText(framesWhole_) + " before";
      return;
    }
    error_ += whereLeftBehind();  // publishLastWhole kept the GIF whole, or removed what it could
  }

  // The GIF could not take its name (what is there may no longer be replaced, its folder has
  // become read-only): it stays whole under its temporary name, which the user is told. Or a
  // temporary could not be removed.
  std::string whereLeftBehind() const {
    // Nothing kept: its folder was removed meanwhile, and the GIF with it (or it could not be
    // closed whole).
    if (file_.leftBehind().empty()) {
      return framesWhole_ == 0 ? "" : "; its " + framesText(framesWhole_) + " are lost";
    }
    if (!file_.leftWhole()) return "; " + file_.leftBehind() + " could not be removed";
    return "; its " + framesText(framesWhole_) + " are kept in " + file_.leftBehind() +
           ", a whole GIF: rename it to keep it";
  }

  static std::string framesText(unsigned long count) {
    return count == 1 ? "1 frame" : std::to_string(count) + " frames";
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
  unsigned long framesWhole_ = 0;    // in the GIF on disk, each with its delay
  std::int64_t lastDelay_ = 0;
};

}  // namespace

std::unique_ptr<FrameOutput> makeGifOutput(const OutputName& name, CaptureClock::time_point start) {
  return std::make_unique<GifOutput>(name, start);
}
