// What --snapshot-dir (and a window that fits) costs each frame: the frame's cells painted into
// the window's copy aside (app/shown_window.h), made on the main thread while the decoder waits,
// against the drawing of the same frame into the window surface at scale 1 (dummy video driver),
// both in every iteration so that they meet the same cache and clock. Prints the time of both
// (Time), the copy's alone (copy_us) and the ratio copy / drawing (ratio) as min, median and max
// over the repetitions, for a full 320 x 240 frame and a small one; and for a full frame in a plain
// viewer (keeping:0), where the same call is one branch and copy_us is the clock's own cost.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/draw_frame.h"
#include "app/kept_snapshots.h"
#include "app/shown_window.h"
#include "protocol/frame_store.h"

namespace {

constexpr int kRepetitions = 9;

double minimum(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double maximum(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

void CopyShownFrameAgainstDrawing(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  SDL_Surface* const window = SDL_GetVideoSurface();
  frameStore.width = static_cast<std::uint16_t>(state.range(0));
  frameStore.height = static_cast<std::uint16_t>(state.range(1));
  holdingShownWindow = state.range(2) != 0;
  for (std::uint32_t i = 0; i < kStoreCells; ++i)
    frameStore.indices[i] = static_cast<std::uint8_t>((i * 7) % 255);
  double copying = 0, drawing = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    drawFramePixels(window, 1);
    benchmark::ClobberMemory();
    const auto drawn = Clock::now();
    holdShownWindow(true);
    benchmark::ClobberMemory();
    const auto copied = Clock::now();
    copying += std::chrono::duration<double>(copied - drawn).count();
    drawing += std::chrono::duration<double>(drawn - start).count();
    state.SetIterationTime(std::chrono::duration<double>(copied - start).count());
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["copy_us"] = frames > 0 ? copying / frames * 1e6 : 0;
  state.counters["ratio"] = drawing > 0 ? copying / drawing : 0;
}
BENCHMARK(CopyShownFrameAgainstDrawing)
    ->ArgNames({"width", "height", "keeping"})
    ->Args({320, 240, 1})
    ->Args({100, 50, 1})
    ->Args({320, 240, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(kRepetitions)
    ->ComputeStatistics("min", minimum)
    ->ComputeStatistics("max", maximum)
    ->ReportAggregatesOnly();

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0 ||
      SDL_SetVideoMode(kScreenWidth, kScreenHeight, 32, SDL_SWSURFACE) == nullptr) {
    std::fprintf(stderr, "Unable to init SDL: %s\n", SDL_GetError());
    return 1;
  }
  startKeepingSnapshots(".");  // nothing is written: only the copy is timed
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  SDL_Quit();
  return 0;
}
