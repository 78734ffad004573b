#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <unordered_set>

#include "app/main_thread_calls.h"
#include "app/present_frame.h"
#include "image/frame_decoder.h"
#include "image/snapshot.h"
#include "tests/image/temp_dir.h"
#include "tests/image/window_fixture.h"

namespace {

// The decoder on a plain thread, as the serial worker will be; the test body is the main thread.
class HandOver : public Window {
 protected:
  void SetUp() override {
    Window::SetUp();
    resetMainThreadCallsForTest();
    adoptMainThread();
    screen = window;  // presentFrame draws into the viewer's window surface
    fill(screen, kMarker);
  }
  // Runs feeding on a new thread and serves hand-overs until it has finished.
  template <typename Feeding>
  void feedFromThreadWhileServing(Feeding feeding) {
    std::atomic<bool> done{false};
    std::thread feeder([&] {
      feeding();
      done.store(true, std::memory_order_release);
      wakeMainThread();
    });
    serveMainThreadCallsUntil(done);
    feeder.join();
  }
};

// What the window shows after each frame: the previous picture with the frame's rectangle
// painted from the store as it was at the terminator.
struct ExpectedWindow {
  std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(320 * 240, kMarker);
  void paint(std::uint16_t width, std::uint16_t height, const Bytes& cells) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) pixels[y * 320 + x] = Palette[cells[y * width + x]];
  }
};

TEST_F(HandOver, EachFrameIsDrawnOnceInOrderOnTheMainThread) {
  // Complete frames of several sizes, then a 4 x 4 frame that ends right after its header:
  // its first cells are its header bytes and the rest are what the 300 x 2 frame left.
  const Bytes big = pixels(320 * 240, 1), small = pixels(10 * 10, 2), wide = pixels(300 * 2, 3);
  const Bytes stream = header(320, 240) + big + Bytes{0xFF} + header(10, 10) + small + Bytes{0xFF} +
                       header(300, 2) + wide + Bytes{0xFF} + header(0, 9) + Bytes{1, 2, 0xFF} +
                       header(4, 4) + Bytes{0xFF};
  Bytes shortCells = header(4, 4);
  shortCells.insert(shortCells.end(), wide.begin() + 4, wide.begin() + 16);

  feedFromThreadWhileServing([&] { feed(stream); });

  ExpectedWindow expected;
  std::vector<std::vector<std::uint32_t>> windows;
  expected.paint(320, 240, big);
  windows.push_back(expected.pixels);
  expected.paint(10, 10, small);
  windows.push_back(expected.pixels);
  expected.paint(300, 2, wide);
  windows.push_back(expected.pixels);
  windows.push_back(expected.pixels);  // 0 x 9: nothing painted, the window still updated
  expected.paint(4, 4, shortCells);
  windows.push_back(expected.pixels);

  const std::vector<SdlCall> calls = sdlCalls();
  ASSERT_EQ(calls.size(), windows.size());
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].kind, SdlCall::Update);
    EXPECT_EQ(calls[i].thread, std::this_thread::get_id()) << "frame " << i;
    EXPECT_TRUE(calls[i].window == windows[i]) << "window after frame " << i;
  }
}

TEST_F(HandOver, AfterShutdownFramesAreNotDrawnAndFeedingGoesOn) {
  endMainThreadCalls();
  std::thread feeder([] {
    feed(header(2, 2) + pixels(4) + Bytes{0xFF} + header(3, 1) + pixels(3) + Bytes{0xFF});
  });
  feeder.join();
  EXPECT_TRUE(sdlCalls().empty());
  EXPECT_EQ(frameDecoder.state, AwaitHeader);
  EXPECT_EQ(frameStore.width, 3);
}

// Snapshots on the main thread between hand-overs while the feeder streams: nothing deadlocks,
// and every copy taken is a state the store really passed through (one header's size with the
// cells of the same moment), which a replay of the stream confirms.
TEST_F(HandOver, SnapshotsWhileStreamingAreConsistentAndNeverDeadlock) {
  Bytes stream;
  const int sizes[][2] = {{8, 6}, {6, 8}, {5, 5}, {0, 3}, {7, 1}};
  for (int i = 0; i < 400; ++i) {
    const int width = sizes[i % 5][0], height = sizes[i % 5][1];
    const int count = std::max(0, width * height + i % 3 - 1);  // short, exact and long frames
    stream = stream + header(width, height) + pixels(count, i) + Bytes{0xFF};
  }
  auto stateKey = [](const FrameStore& store) {
    std::string key(reinterpret_cast<const char*>(&store.width), 2);
    key.append(reinterpret_cast<const char*>(&store.height), 2);
    key.append(reinterpret_cast<const char*>(store.indices),
               std::size_t{store.width} * store.height);
    return key;
  };

  TempDir dir;
  std::unordered_set<std::string> seen;
  static FrameStore copy;
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    feed(stream);
    done.store(true, std::memory_order_release);
  });
  for (int round = 0; !done.load(std::memory_order_acquire); ++round) {
    serveMainThreadCalls();
    copyFrameStore(copy);
    seen.insert(stateKey(copy));
    if (round % 64 == 0) {
      WorkingDirectory cwd(dir.path);
      saveSnapshot();
      const Bytes file = readFile(dir.path / "qavel_screen.bmp");
      if (file.size() < 54) {
        ADD_FAILURE() << "snapshot of " << file.size() << " bytes";
        continue;
      }
      const std::uint32_t width = file[18] | file[19] << 8, height = file[22] | file[23] << 8;
      const std::uint32_t size = file[2] | file[3] << 8 | file[4] << 16;
      EXPECT_EQ(size, file.size());
      EXPECT_EQ(size, 54 + ((width * 3 + 3) & ~3u) * height);
    }
  }
  feeder.join();

  resetStoreAndDecoder();
  auto held = [&] { seen.erase(stateKey(frameStore)); };
  held();
  for (std::uint8_t byte : stream) {
    feedByte(byte);  // on the main thread: presentFrame draws at once
    held();
  }
  EXPECT_TRUE(seen.empty()) << seen.size() << " snapshot states the store never held";
}

}  // namespace
