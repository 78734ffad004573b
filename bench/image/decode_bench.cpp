// The decoder's per-byte cost over a stream of full 320 x 240 frames, store lock included, and
// how long a snapshot holds the decoder off while it copies the store.
#include <benchmark/benchmark.h>

#include <mutex>
#include <vector>

#include "image/frame_decoder.h"
#include "image/frame_store.h"

// Drawing is measured on its own (draw_bench.cpp); here a frame's end costs nothing.
void presentFrame() { benchmark::ClobberMemory(); }

namespace {

std::vector<std::uint8_t> fullFrame(std::uint8_t seed) {
  std::vector<std::uint8_t> frame = {0x01, 0x40, 0x00, 0xF0};
  for (std::uint32_t i = 0; i < kStoreCells; ++i)
    frame.push_back(static_cast<std::uint8_t>((seed + i) % 255));
  frame.push_back(0xFF);
  return frame;
}

void FeedByteFullFrames(benchmark::State& state) {
  const std::vector<std::uint8_t> frame = fullFrame(3);
  resetFrameDecoderForTest();
  for (auto _ : state) {
    for (std::uint8_t byte : frame) feedByte(byte);
  }
  benchmark::DoNotOptimize(frameStore.indices[kStoreCells - 1]);
  const double bytes = static_cast<double>(frame.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
  // Seconds per byte, printed with an SI prefix ("6.4n" is 6.4 ns); the target is 15 ns.
  state.counters["time_per_byte"] = benchmark::Counter(
      bytes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(FeedByteFullFrames)->Unit(benchmark::kMicrosecond);

// The time a snapshot holds the store lock for a 320 x 240 frame: the copy under the lock.
void SnapshotLockHold320x240(benchmark::State& state) {
  frameStore.width = kScreenWidth;
  frameStore.height = kScreenHeight;
  static FrameStore copy;
  for (auto _ : state) {
    copyFrameStore(copy);
    benchmark::DoNotOptimize(copy.indices[kStoreCells - 1]);
  }
}
BENCHMARK(SnapshotLockHold320x240)->Unit(benchmark::kMicrosecond);

// The exclusion alone, per byte: the store's lock against an uncontended std::mutex.
void StoreLockPair(benchmark::State& state) {
  for (auto _ : state) {
    FrameStoreLock hold;
  }
}
BENCHMARK(StoreLockPair);

void UncontendedMutexPair(benchmark::State& state) {
  static std::mutex mutex;
  for (auto _ : state) {
    mutex.lock();
    mutex.unlock();
  }
}
BENCHMARK(UncontendedMutexPair);

}  // namespace

BENCHMARK_MAIN();
