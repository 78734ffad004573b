// The decoder's tests stand in for the drawing: each presentFrame() records the frame in the
// store. It reads through copyFrameStore, which waits for any decoder step to end, so a decoder
// that called presentFrame inside a step would hang the test instead of passing it.
#include "tests/support/presented_frames.h"

#include "protocol/frame_decoder.h"

std::vector<Frame> presentedFrames;
std::vector<bool> presentedWhole;

void presentFrame() {
  presentedFrames.push_back(currentFrame());
  presentedWhole.push_back(frameSeenWhole());
}
