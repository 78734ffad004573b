// NAME.png / NAME.bmp, replaced by each frame, and numbered series of them.
#include "files/file_output.h"
#include "pictures/bmp_writer.h"
#include "pictures/png_writer.h"
#include "protocol/frame_store.h"
#include "recording/frame_output.h"

namespace {

class PictureFiles : public FrameOutput {
 public:
  PictureFiles(const OutputName& name, bool window) : name_(name), window_(window) {}

  bool prepare() override {
    // Say now, not after the first frame's seven seconds, that a file cannot be written: one it
    // would replace that may not be replaced (in a numbered series each from 1 on that is there,
    // up to the first free number), or a first one whose temporary cannot be created.
    bool occupied = true;
    for (unsigned long number = 1; occupied; ++number) {
      error_ = cannotReplaceAt(fileName(number), &occupied);
      if (!error_.empty()) return false;
      if (!numbered()) break;
    }
    const std::string first = fileName(1);
    OutputFile probe;
    if (probe.begin(first.c_str())) return true;
    error_ = "cannot write " + first + ": " + fileErrorText(probe.error());
    return false;
  }

  TakeResult take(const CapturedFrame& captured) override {
    const FrameStore& picture = window_ ? captured.window : captured.frame;
    if (picture.width == 0 || picture.height == 0) {
      // Not a picture: it takes no number, and does not count as one of those asked for.
      note_ = "a " + std::to_string(picture.width) + " x " + std::to_string(picture.height) +
              " frame has no picture: skipped, nothing written";
      return TakeResult::kSkipped;
    }
    const std::string file = fileName(captured.number);
    const bool png = name_.kind == OutputKind::Png || name_.kind == OutputKind::NumberedPng;
    int error = 0;
    const bool saved = replaceFile(
        file.c_str(),
        [&picture, png](ByteSink& sink) {
          if (png) {
            writePng(sink, picture);
          } else {
            writeBmp(sink, picture);  // byte for byte what the viewer's Space writes
          }
        },
        &error);
    if (!saved) {
      error_ = "cannot write " + file + ": " +
               (error != 0 ? fileErrorText(error) : std::string("the encoder failed"));
      return TakeResult::kFailed;
    }
    written_ = file;
    return TakeResult::kWritten;
  }

  bool finish(CaptureClock::time_point, bool) override { return true; }

 private:
  bool numbered() const {
    return name_.kind == OutputKind::NumberedPng || name_.kind == OutputKind::NumberedBmp;
  }
  std::string fileName(unsigned long number) const {
    return numbered() ? numberedFileName(name_, number) : name_.text;
  }

  OutputName name_;
  bool window_;
};

}  // namespace

std::unique_ptr<FrameOutput> makePictureFiles(const OutputName& name, bool window) {
  return std::make_unique<PictureFiles>(name, window);
}
