#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "app/main_thread_calls.h"
#include "app/present_frame.h"
#include "app/snapshot.h"
#include "protocol/frame_decoder.h"
#include "tests/app/window_fixture.h"
#include "tests/support/temp_dir.h"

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

// A slow drawing (each lock pauses) while the feeder streams frames back to back: the feeder runs
// on once the main thread has taken a frame, and still every window shows its own frame's cells,
// never those of a frame the feeder has decoded meanwhile.
TEST_F(HandOver, WhileTheMainThreadDrawsSlowlyEachFrameKeepsItsOwnCells) {
  window->flags |= SDL_RLEACCEL;  // a surface that must be locked, the lock kept from SDL
  keepLocksFromSdl();
  pauseInLocks(std::chrono::milliseconds(3));
  const int sizes[][2] = {{320, 240}, {40, 30}, {320, 240}, {7, 3}, {100, 240}, {320, 1}};
  Bytes stream;
  ExpectedWindow expected;
  std::vector<std::vector<std::uint32_t>> windows;
  for (int i = 0; i < 12; ++i) {
    const int width = sizes[i % 6][0], height = sizes[i % 6][1];
    const Bytes cells = pixels(width * height, i + 1);
    stream = stream + header(width, height) + cells + Bytes{0xFF};
    expected.paint(width, height, cells);
    windows.push_back(expected.pixels);
  }

  feedFromThreadWhileServing([&] { feed(stream); });

  std::vector<SdlCall> updates = sdlCalls();
  updates.erase(std::remove_if(updates.begin(), updates.end(),
                               [](const SdlCall& c) { return c.kind != SdlCall::Update; }),
                updates.end());
  ASSERT_EQ(updates.size(), windows.size());
  for (std::size_t i = 0; i < updates.size(); ++i) {
    EXPECT_TRUE(updates[i].window == windows[i]) << "window after frame " << i;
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

// A state of the store as a reader sees it: width, height and a sum over the frame's cells, each
// cell's value (its index, or its colour for a snapshot file) times a random 64-bit weight of its
// own, wrapping. Two states that differ anywhere in the frame get different sums but for a chance
// of about 2^-64, and a sum follows a change of one cell in constant time.
struct Fingerprint {
  std::uint32_t width, height;
  std::uint64_t sum;
  bool operator==(const Fingerprint& o) const {
    return width == o.width && height == o.height && sum == o.sum;
  }
};

struct FingerprintHash {
  std::size_t operator()(const Fingerprint& f) const {
    return static_cast<std::size_t>(f.sum ^ (std::uint64_t{f.width} << 32 | f.height));
  }
};

using Fingerprints = std::unordered_set<Fingerprint, FingerprintHash>;

std::uint64_t cellWeight(std::uint32_t cell) {
  static const std::vector<std::uint64_t> weights = [] {
    std::vector<std::uint64_t> w(kStoreCells);
    std::uint64_t x = 0x9E3779B97F4A7C15u;
    for (auto& weight : w) {  // splitmix64
      std::uint64_t z = (x += 0x9E3779B97F4A7C15u);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
      weight = z ^ (z >> 31);
    }
    return w;
  }();
  return weights[cell];
}

template <typename Value>
Fingerprint fingerprint(std::uint32_t width, std::uint32_t height, Value valueOf) {
  std::uint64_t sum = 0;
  for (std::uint32_t i = 0; i < width * height; ++i) sum += valueOf(i) * cellWeight(i);
  return {width, height, sum};
}

Fingerprint byIndices(const FrameStore& s) {
  return fingerprint(s.width, s.height, [&](std::uint32_t i) { return s.indices[i]; });
}

Fingerprint byColours(const FrameStore& s) {
  return fingerprint(s.width, s.height, [&](std::uint32_t i) { return Palette[s.indices[i]]; });
}

// A snapshot file read back: its header's size must be its length; its rows give the colours.
Fingerprint byColoursOfFile(const Bytes& file) {
  auto word = [&](std::size_t at) {
    return std::uint32_t{file[at]} | file[at + 1] << 8 | file[at + 2] << 16 |
           std::uint32_t{file[at + 3]} << 24;
  };
  const std::uint32_t width = file.size() >= 54 ? word(18) : 0;
  const std::uint32_t height = file.size() >= 54 ? word(22) : 0;
  const std::uint32_t rowSize = (width * 3 + 3) & ~3u;
  if (file.size() < 54 || width > 320 || height > 240 || word(2) != file.size() ||
      file.size() != 54 + std::size_t{rowSize} * height) {
    ADD_FAILURE() << "snapshot file of " << file.size() << " bytes, header "
                  << (file.size() >= 54 ? word(2) : 0) << " bytes of " << width << " x " << height;
    return {0, 0, 0};
  }
  return fingerprint(width, height, [&](std::uint32_t i) {
    const std::uint8_t* p =
        file.data() + 54 + std::size_t{height - 1 - i / width} * rowSize + 3 * (i % width);
    return std::uint32_t{p[0]} | p[1] << 8 | p[2] << 16;
  });
}

// A torn snapshot (a step of the decoder within the copy) is a state the store never held. To
// make one likely if the guard let it happen, the feeder sends tiny bursts with pauses of varying
// length between them, in frames (mostly small) whose size changes with every one; the main
// thread copies the store and writes snapshot files while the decoder goes on after each frame
// drawn, into the next header. Every copy, and every file by its header's size and its rows'
// colours, is then looked up among the states that a replay of the stream passes through.
TEST_F(HandOver, SnapshotsAmidTinyBurstsWithPausesAreNeverTorn) {
  Bytes stream;
  const int sizes[][2] = {{40, 30}, {3, 2}, {30, 40}, {1, 9}, {25, 25},
                          {0, 3},   {9, 1}, {4, 0},   {7, 3}};
  for (int i = 0; i < 1000; ++i) {
    int width = sizes[i % 9][0], height = sizes[i % 9][1];
    if (i % 500 == 250) width = 400, height = 300;  // now and then the whole store, from a clamp
    const int count = std::max(0, std::min(width, 320) * std::min(height, 240) + i % 3 - 1);
    stream = stream + header(width, height) + pixels(count, i * 7) + Bytes{0xFF};
  }

  TempDir dir;
  WorkingDirectory cwd(dir.path);
  Fingerprints copies, files;
  static FrameStore copy;
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    std::uint32_t random = 2463534242u;
    for (std::size_t at = 0; at < stream.size();) {
      random ^= random << 13;
      random ^= random >> 17;
      random ^= random << 5;
      for (std::size_t end = std::min(stream.size(), at + 1 + random % 7); at < end; ++at)
        feedByte(stream[at]);
      const std::uint32_t pause = random >> 24;  // 0 to 255
      if (pause == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(random % 50));
      } else {
        for (volatile std::uint32_t spin = 0; spin < pause; spin = spin + 1) {
        }
      }
    }
    done.store(true, std::memory_order_release);
  });
  for (int round = 0; !done.load(std::memory_order_acquire); ++round) {
    serveMainThreadCalls();
    resetSdlSpy();  // the spy keeps a copy of the window for every frame drawn
    for (int i = 0; i < 16; ++i) {
      copyFrameStore(copy);
      copies.insert(byIndices(copy));
    }
    if (round % 4 == 0) {
      saveSnapshot();
      files.insert(byColoursOfFile(readFile(dir.path / "qavel_screen.bmp")));
    }
  }
  feeder.join();
  ASSERT_FALSE(::testing::Test::HasFailure());

  // The replay, on this thread. Each byte changes at most one cell: a header byte one of cells
  // 0-3, a pixel the cell before pixelCount; a complete header changes the size.
  resetStoreAndDecoder();
  static std::uint8_t before[kStoreCells];
  std::copy(frameStore.indices, frameStore.indices + kStoreCells, before);
  Fingerprint indices = byIndices(frameStore), colours = byColours(frameStore);
  auto held = [&] {
    copies.erase(indices);
    files.erase(colours);
  };
  held();
  for (std::uint8_t byte : stream) {
    feedByte(byte);  // presentFrame draws at once on this thread
    const std::uint32_t changed[] = {0, 1, 2, 3, frameDecoder.pixelCount - 1};
    for (std::uint32_t cell : changed) {
      if (cell >= kStoreCells || before[cell] == frameStore.indices[cell]) continue;
      if (cell < indices.width * indices.height) {
        indices.sum += (std::uint64_t{frameStore.indices[cell]} - before[cell]) * cellWeight(cell);
        colours.sum += (std::uint64_t{Palette[frameStore.indices[cell]]} - Palette[before[cell]]) *
                       cellWeight(cell);
      }
      before[cell] = frameStore.indices[cell];
    }
    if (frameStore.width != indices.width || frameStore.height != indices.height) {
      indices = byIndices(frameStore);
      colours = byColours(frameStore);
    }
    held();
  }
  EXPECT_TRUE(copies.empty()) << copies.size() << " copies of states the store never held";
  EXPECT_TRUE(files.empty()) << files.size() << " snapshot files of states the store never held";
}

}  // namespace
