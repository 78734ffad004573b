// Drawing a 320 x 240 frame into the window surface (dummy video driver) at scale 1, 2 and 3
// (a window of 320N x 240N), beside a bare loop that writes as many pixels, 76800 N^2, into plain
// memory, each looked up in the palette from an index of its own. The target is a ratio
// drawing / loop of at most 1.5 at every scale; the ratio is printed as min, median and max over
// the repetitions. For scale, also the ratio to the floor of any drawing: one colour stored into
// every pixel of plain memory (fill_ratio).
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/draw_frame.h"
#include "protocol/frame_store.h"
#include "protocol/palette.h"

namespace {

constexpr int kRepetitions = 9;

SDL_Surface* window = nullptr;  // the window's surface on the dummy video driver
int windowScale = 0;

// The window at this scale, made anew when the scale changes, as the viewer makes it at start.
bool useWindow(benchmark::State& state, int scale) {
  if (windowScale != scale) {
    window = SDL_SetVideoMode(kScreenWidth * scale, kScreenHeight * scale, 32, SDL_SWSURFACE);
    windowScale = window != nullptr ? scale : 0;
  }
  if (window == nullptr) state.SkipWithError(SDL_GetError());
  return window != nullptr;
}

void fillStore() {
  for (std::uint32_t i = 0; i < kStoreCells; ++i)
    frameStore.indices[i] = static_cast<std::uint8_t>((i * 7) % 255);
  frameStore.width = kScreenWidth;
  frameStore.height = kScreenHeight;
}

// The bare loop's input: one index per window pixel, the store's cells repeated as their blocks.
struct WindowSizedLoop {
  std::vector<std::uint8_t> indices;
  std::vector<std::uint32_t> out;

  explicit WindowSizedLoop(int scale) {
    const std::uint32_t width = kScreenWidth * scale;
    const std::uint32_t height = kScreenHeight * scale;
    indices.resize(std::size_t{width} * height);
    out.resize(indices.size());
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x)
        indices[std::size_t{y} * width + x] =
            frameStore.indices[(y / scale) * kScreenWidth + x / scale];
  }

  void run() {
    const std::uint8_t* in = indices.data();
    std::uint32_t* to = out.data();
    const std::size_t count = indices.size();
    for (std::size_t i = 0; i < count; ++i) to[i] = Palette[in[i]];
    benchmark::ClobberMemory();
  }

  void fill(std::uint32_t colour) {
    std::fill(out.begin(), out.end(), colour);
    benchmark::ClobberMemory();
  }
};

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double maximum(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

void DrawFrame(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  if (!useWindow(state, scale)) return;
  fillStore();
  for (auto _ : state) {
    drawFrame(window, scale);
    benchmark::ClobberMemory();
  }
  state.counters["window_pixels"] = double(kStoreCells) * scale * scale;
}
BENCHMARK(DrawFrame)->DenseRange(1, 3)->Unit(benchmark::kMicrosecond);

void PaletteLookupLoop(benchmark::State& state) {
  const int scale = static_cast<int>(state.range(0));
  fillStore();
  WindowSizedLoop loop(scale);
  for (auto _ : state) loop.run();
  state.counters["window_pixels"] = double(loop.indices.size());
}
BENCHMARK(PaletteLookupLoop)->DenseRange(1, 3)->Unit(benchmark::kMicrosecond);

// Both in every iteration, alternately, so that they meet the same cache and clock; the time
// reported is the drawing's, the ratio drawing / loop a counter, taken over each repetition.
void DrawFrameAgainstLookupLoop(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const int scale = static_cast<int>(state.range(0));
  if (!useWindow(state, scale)) return;
  fillStore();
  WindowSizedLoop loop(scale);
  double drawing = 0, looping = 0, filling = 0;
  std::uint32_t colour = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    drawFrame(window, scale);
    benchmark::ClobberMemory();
    const auto drawn = Clock::now();
    loop.run();
    const auto looped = Clock::now();
    loop.fill(Palette[++colour & 0x7F]);
    const auto filled = Clock::now();
    const double seconds = std::chrono::duration<double>(drawn - start).count();
    drawing += seconds;
    looping += std::chrono::duration<double>(looped - drawn).count();
    filling += std::chrono::duration<double>(filled - looped).count();
    state.SetIterationTime(seconds);
  }
  state.counters["ratio"] = looping > 0 ? drawing / looping : 0;
  state.counters["fill_ratio"] = filling > 0 ? drawing / filling : 0;
}
BENCHMARK(DrawFrameAgainstLookupLoop)
    ->DenseRange(1, 3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(kRepetitions)
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum)
    ->ReportAggregatesOnly();

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "Unable to init SDL: %s\n", SDL_GetError());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  SDL_Quit();
  return 0;
}
