#include "app/frame_recording.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "common/printable_text.h"
#include "common/stderr_lines.h"
#include "protocol/frame_store.h"
#include "recording/frame_output.h"
#include "recording/window_canvas.h"

std::atomic<bool> recordingFrames{false};

namespace {

// Made on the main thread before the link opens; used by the worker from then on, and completed
// on the main thread once the worker has ended.
std::unique_ptr<FrameOutput> output;
// The worker's own: the window as the recorded frames paint it (raw video and a GIF's first
// image are windows), and the number of the frames recorded so far.
FrameStore windowCanvas;
unsigned long framesRecorded = 0;
// Written by the worker when the output fails (not when it gave a frame up as the viewer ends),
// read at the end once the worker has ended.
bool outputFailed = false;
// Set by abandonRecording: a take that fails from then on was given up, not broken.
std::atomic<bool> abandoned{false};

void say(const std::string& text) {
  sayOnStderr(StderrText::kError, "qavel-viewer: " + printableText(text) + "\n");
}

// After the worker has ended (stopLinkAtExit ran before): the last frame's time ends at the
// viewer's end, a GIF takes its name. A line it says here, during exit, is waited for.
void finishRecordingAtExit() {
  if (output == nullptr) return;
  if (!outputFailed && !output->finish(std::chrono::steady_clock::now(), false)) {
    say(output->error());
    stderrWritten(std::chrono::milliseconds(500));
  }
  output.reset();  // raw video: a writer that a reader holds up is let go
}

}  // namespace

void startRecording(const OutputName& name) {
  const auto start = std::chrono::steady_clock::now();
  output = makeFrameOutput(name, false, start);
  if (!output->prepare()) {
    say(output->error());
    output.reset();
    stderrWritten(std::chrono::milliseconds(500));
    std::exit(1);
  }
  clearWindowCanvas(windowCanvas);
  std::atexit(finishRecordingAtExit);
  recordingFrames.store(true, std::memory_order_release);
}

void recordShownFrame(std::chrono::steady_clock::time_point arrived) {
  if (!recordingFrames.load(std::memory_order_acquire)) return;
  paintWindowCanvas(windowCanvas, frameStore);
  const unsigned long number = framesRecorded + 1;
  switch (output->take(CapturedFrame{frameStore, windowCanvas, number, arrived})) {
    case TakeResult::kWritten:
    case TakeResult::kUnchanged:  // a GIF's frame without pixels: the one before shows longer
      framesRecorded = number;
      return;
    case TakeResult::kSkipped:  // a picture of no pixels: nothing written, no number taken
      return;
    case TakeResult::kFailed:
      break;
  }
  recordingFrames.store(false, std::memory_order_release);
  // Given up as the viewer ends (raw video waiting on its reader): the output is still to be
  // completed, its last image written out if the reader takes it after all.
  if (abandoned.load(std::memory_order_acquire)) return;
  outputFailed = true;
  say(output->error() + "; nothing more is recorded");
}

void abandonRecording() {
  if (output == nullptr || abandoned.exchange(true)) return;
  recordingFrames.store(false, std::memory_order_release);
  output->abandon();
}
