// --record through the hand-over, on the dummy video driver: a feeding thread stands in for the
// serial worker and records each frame seen whole once the main thread (the test body) has drawn
// it, while the main thread goes on updating the window. A program of its own: a recording is
// started once per process.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/frame_recording.h"
#include "app/main_thread_calls.h"
#include "app/present_frame.h"
#include "files/byte_sink.h"
#include "pictures/bmp_writer.h"
#include "protocol/frame_decoder.h"
#include "recording/output_name.h"
#include "tests/app/window_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

Bytes bmpOf(std::uint16_t width, std::uint16_t height, const Bytes& cells) {
  static FrameStore frame;
  frame.width = width;
  frame.height = height;
  std::copy(cells.begin(), cells.end(), frame.indices);
  Bytes bytes;
  ByteSink sink;
  sink.context = &bytes;
  sink.write = [](void* context, const std::uint8_t* data, std::size_t count) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), data, data + count);
    return true;
  };
  writeBmp(sink, frame);
  return bytes;
}

using Recording = Window;

// The stream begins in the middle of a frame, as a real device's does when the port opens: that
// frame is drawn but not recorded. The drawing is slow (each lock pauses), so that the feeder
// records one frame while the main thread still updates the window after it; each file must be
// its own frame, as the store held it at the terminator, never cells of the frame after it.
TEST_F(Recording, EachFrameSeenWholeGoesToTheSeriesInOrderFromTheFeedingThread) {
  resetMainThreadCallsForTest();
  adoptMainThread();
  screen = window;
  window->flags |= SDL_RLEACCEL;  // a surface that must be locked, the lock kept from SDL
  keepLocksFromSdl();
  pauseInLocks(std::chrono::milliseconds(2));

  const TempDir dir;
  OutputName name;
  std::string error;
  ASSERT_TRUE(parseOutputName((dir.path / "f%02d.bmp").string(), name, error)) << error;
  startRecording(name);
  ASSERT_TRUE(recordingFrames.load());

  // The tail of a frame: four pixel bytes read as a header, then fewer cells than it says.
  Bytes stream = Bytes{9, 1, 9, 1} + pixels(30, 5) + Bytes{0xFF};
  std::vector<Bytes> wanted;
  const int sizes[][2] = {{320, 240}, {40, 30}, {0, 7}, {7, 3}, {320, 240}, {1, 1}, {100, 240}};
  for (int i = 0; i < 21; ++i) {
    const int width = sizes[i % 7][0], height = sizes[i % 7][1];
    const Bytes cells = pixels(width * height, i + 1);
    stream = stream + header(width, height) + cells + Bytes{0xFF};
    if (width * height > 0) wanted.push_back(bmpOf(width, height, cells));  // none for 0 x 7
  }
  restartFrameDecoder();

  std::atomic<bool> done{false};
  std::thread feeder([&] {
    feed(stream);
    done.store(true, std::memory_order_release);
    wakeMainThread();
  });
  serveMainThreadCallsUntil(done);
  feeder.join();

  std::set<std::string> names;
  for (std::size_t n = 1; n <= wanted.size(); ++n) {
    const std::string file = (n < 10 ? "f0" : "f") + std::to_string(n) + ".bmp";
    names.insert(file);
    EXPECT_TRUE(readFile(dir.path / file) == wanted[n - 1]) << file;
  }
  EXPECT_EQ(namesIn(dir.path), names) << "one file a frame seen whole, and nothing else";
  abandonRecording();
  EXPECT_FALSE(recordingFrames.load());
}

}  // namespace
