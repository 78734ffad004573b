/*
 * Checks an output path before the port is opened and makes the FrameOutput for a parsed name;
 * single and numbered pictures, PNG or BMP, share the default branch.
 */
#include "recording/frame_output.h"

#include "files/file_output.h"

std::string cannotReplaceAt(const std::string& path, bool* occupied) {
  bool there = false;
  const int refusal = replaceRefusal(path.c_str(), &there);
  // Set before the early return, so a caller walking a numbered series also learns that a name is
  // free.
  if (occupied != nullptr) *occupied = there;
  if (refusal == 0) return "";
  std::string text = "cannot write " + path + ": " + fileErrorText(refusal);
  if (there) text += "; it is there already and may not be replaced: name another output";
  return text;
}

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
