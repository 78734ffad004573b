/*
 * Picks the output object by kind, with picture files for every kind that is neither GIF nor raw.
 */
#include "capture/frame_output.h"

std::unique_ptr<FrameOutput> makeFrameOutput(const OutputName& name, bool window,
                                             CaptureClock::time_point start) {
  switch (name.kind) {
    case OutputKind::Gif:
      return makeGifOutput(name, start);
    case OutputKind::Raw:
      return makeRawOutput();
    default:
      return makePictureFiles(name, window);
  }
}
