// Drawing a 320 x 240 frame into the window surface (dummy video driver), beside a bare loop that
// looks the same 76800 indices up in the palette into plain memory. The target is a ratio of at
// most 1.5.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "image/draw_frame.h"
#include "image/frame_store.h"
#include "image/palette.h"

namespace {

SDL_Surface* window = nullptr;  // the window's surface on the dummy video driver

void fillStore() {
  for (std::uint32_t i = 0; i < kStoreCells; ++i)
    frameStore.indices[i] = static_cast<std::uint8_t>((i * 7) % 255);
  frameStore.width = kScreenWidth;
  frameStore.height = kScreenHeight;
}

std::vector<std::uint32_t> lookedUp(kStoreCells);

void lookUpLoop() {
  const std::uint8_t* in = frameStore.indices;
  std::uint32_t* out = lookedUp.data();
  for (std::uint32_t i = 0; i < kStoreCells; ++i) out[i] = Palette[in[i]];
  benchmark::ClobberMemory();
}

void DrawFrame320x240(benchmark::State& state) {
  fillStore();
  for (auto _ : state) {
    drawFrame(window);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(DrawFrame320x240)->Unit(benchmark::kMicrosecond);

void PaletteLookupLoop76800(benchmark::State& state) {
  fillStore();
  for (auto _ : state) lookUpLoop();
}
BENCHMARK(PaletteLookupLoop76800)->Unit(benchmark::kMicrosecond);

// Both in every iteration, alternately, so that they meet the same cache and clock; the time
// reported is the drawing's, the ratio drawing / loop a counter.
void DrawFrameAgainstLookupLoop(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  fillStore();
  double drawing = 0, loop = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    drawFrame(window);
    benchmark::ClobberMemory();
    const auto middle = Clock::now();
    lookUpLoop();
    const auto end = Clock::now();
    const double drawn = std::chrono::duration<double>(middle - start).count();
    drawing += drawn;
    loop += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(drawn);
  }
  state.counters["ratio"] = loop > 0 ? drawing / loop : 0;
}
BENCHMARK(DrawFrameAgainstLookupLoop)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "Unable to init SDL: %s\n", SDL_GetError());
    return 1;
  }
  window = SDL_SetVideoMode(kScreenWidth, kScreenHeight, 32, SDL_SWSURFACE);
  if (window == nullptr) {
    std::fprintf(stderr, "Unable to set video mode: %s\n", SDL_GetError());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  SDL_Quit();
  return 0;
}
