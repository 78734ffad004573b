// The decoder's per-byte cost over a stream of full 320 x 240 frames, its guard against readers
// included, beside a plain per-byte store into the store; the guard's step alone; and how long a
// snapshot holds the decoder off while it copies the store.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "protocol/frame_decoder.h"
#include "protocol/frame_store.h"
#include "protocol/wire_format.h"

// Drawing is measured on its own (draw_bench.cpp); here a frame's end costs nothing.
void presentFrame() { benchmark::ClobberMemory(); }

namespace {

std::vector<std::uint8_t> fullFrame(std::uint8_t seed) {
  const FrameHeader header = frameHeader(kScreenWidth, kScreenHeight);
  std::vector<std::uint8_t> frame(header.begin(), header.end());
  for (std::uint32_t i = 0; i < kStoreCells; ++i)
    frame.push_back(static_cast<std::uint8_t>((seed + i) % kTerminator));
  frame.push_back(kTerminator);
  return frame;
}

// Seconds per byte, printed with an SI prefix ("1.3n" is 1.3 ns).
benchmark::Counter perByte(double bytes) {
  return benchmark::Counter(
      bytes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void FeedByteFullFrames(benchmark::State& state) {
  const std::vector<std::uint8_t> frame = fullFrame(3);
  resetFrameDecoderForTest();
  for (auto _ : state) {
    for (std::uint8_t byte : frame) feedByte(byte);
  }
  benchmark::DoNotOptimize(frameStore.indices[kStoreCells - 1]);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
  state.counters["time_per_byte"] = perByte(static_cast<double>(frame.size()));  // target 4 ns
}
BENCHMARK(FeedByteFullFrames)->Unit(benchmark::kMicrosecond);

// The plain baseline: what any onByte that keeps the bytes costs, a call per byte (as the link
// makes) that stores the byte into the store and moves on, wrapping at the end.
std::uint32_t plainAt = 0;
__attribute__((noinline)) void storeBytePlainly(std::uint8_t byte) {
  frameStore.indices[plainAt] = byte;
  if (++plainAt == kStoreCells) plainAt = 0;
}

// feedByte and the plain store over the same frame in every iteration, alternately, so that
// they meet the same cache and clock; the time reported is feedByte's, the ratio a counter. Five
// runs, with their min, median and max.
void FeedByteAgainstPlainStore(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::vector<std::uint8_t> frame = fullFrame(3);
  void (*volatile plain)(std::uint8_t) = storeBytePlainly;  // called as the link calls onByte
  void (*volatile decode)(std::uint8_t) = feedByte;
  resetFrameDecoderForTest();
  double decoding = 0, storing = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    void (*const d)(std::uint8_t) = decode;
    for (std::uint8_t byte : frame) d(byte);
    const auto middle = Clock::now();
    void (*const p)(std::uint8_t) = plain;
    for (std::uint8_t byte : frame) p(byte);
    benchmark::ClobberMemory();
    const auto end = Clock::now();
    const double decoded = std::chrono::duration<double>(middle - start).count();
    decoding += decoded;
    storing += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(decoded);
  }
  const double bytes = static_cast<double>(state.iterations()) * frame.size();
  state.counters["feedByte_ns"] = decoding / bytes * 1e9;
  state.counters["plain_ns"] = storing / bytes * 1e9;
  state.counters["ratio"] = storing > 0 ? decoding / storing : 0;
}
BENCHMARK(FeedByteAgainstPlainStore)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ComputeStatistics("min",
                        [](const std::vector<double>& v) {
                          return *std::min_element(v.begin(), v.end());
                        })
    ->ComputeStatistics("max", [](const std::vector<double>& v) {
      return *std::max_element(v.begin(), v.end());
    });

// The time a snapshot holds the decoder off for a 320 x 240 frame: the process-wide barrier and
// the copy.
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

// The guard alone, per byte: a decoder step against the exchange and release store that a
// spinlock (and the guard without a process-wide barrier) costs.
void DecoderStepAlone(benchmark::State& state) {
  for (auto _ : state) {
    DecoderStep step;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(DecoderStepAlone);

void ExchangeAndReleaseStore(benchmark::State& state) {
  static std::atomic<bool> flag{false};
  for (auto _ : state) {
    flag.exchange(true, std::memory_order_acquire);
    benchmark::ClobberMemory();
    flag.store(false, std::memory_order_release);
  }
}
BENCHMARK(ExchangeAndReleaseStore);

}  // namespace

BENCHMARK_MAIN();
