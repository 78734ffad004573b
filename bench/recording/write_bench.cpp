// The cost of writing one 320 x 240 frame as a PNG and as a GIF frame, on three kinds of frame
// (a busy UI-like screen, a flat one, random indices), and the resident memory of a GIF run after
// 10 and after 10,000 frames. Targets: PNG at most 5 ms, GIF at most 2 ms a frame; memory after
// 10,000 GIF frames within 1 MiB of that after 10.
//
//   recording_write_bench [rounds, default 200]
//
// Figures are min / median / max milliseconds over the rounds. Beside the PNG writer the program
// uses (lodepng, palette, filter "none") it times lodepng with its minimum-sum filter choice, and
// stb_image_write's RGB PNG where libstb-dev is installed, for the choice of encoder.
#include <lodepng.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pictures/gif_writer.h"
#include "pictures/png_writer.h"
#include "protocol/frame_store.h"
#include "protocol/palette.h"
#include "recording/frame_output.h"
#include "recording/output_name.h"
#include "recording/window_canvas.h"

#if __has_include(<stb/stb_image_write.h>)
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBIW_WINDOWS_UTF8
#include <stb/stb_image_write.h>
#define QAVEL_HAVE_STB 1
#endif

namespace {

using Clock = std::chrono::steady_clock;

// A screen like a device's UI: a title bar, panels, lines of "text" (short runs of a few colours),
// an icon grid.
void busyFrame(FrameStore& frame) {
  frame.width = kScreenWidth;
  frame.height = kScreenHeight;
  std::mt19937 random(7);
  for (int y = 0; y < kScreenHeight; ++y) {
    for (int x = 0; x < kScreenWidth; ++x) {
      std::uint8_t c = 0x12;                                   // background
      if (y < 20) c = 0x2A;                                    // title bar
      if (y >= 30 && y < 200 && x >= 10 && x < 150) c = 0x07;  // panel
      if (y >= 30 && y < 200 && x >= 10 && x < 150 && (y - 30) % 12 < 8 && (x / 6) % 7 != 3) {
        c = ((x * 13 + y * 7) % 5 == 0) ? 0x0F : 0x00;  // text
      }
      if (x >= 170 && y >= 40 && y < 220 && (x - 170) % 36 < 30 && (y - 40) % 36 < 30) {
        c = static_cast<std::uint8_t>(((x - 170) / 36 * 16 + (y - 40) / 36 * 3 + (x + y) % 3) %
                                      255);
      }
      frame.indices[y * kScreenWidth + x] = c;
    }
  }
  (void)random;
}

void flatFrame(FrameStore& frame) {
  frame.width = kScreenWidth;
  frame.height = kScreenHeight;
  std::fill(frame.indices, frame.indices + kStoreCells, std::uint8_t{0x2A});
}

void randomFrame(FrameStore& frame) {
  frame.width = kScreenWidth;
  frame.height = kScreenHeight;
  std::mt19937 random(11);
  for (auto& cell : frame.indices) cell = static_cast<std::uint8_t>(random() % 255);
}

struct Figures {
  double min, median, max;
};

Figures timeIt(int rounds, const std::function<void()>& work) {
  std::vector<double> ms;
  work();  // warm up
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2], ms.back()};
}

std::size_t sunk = 0;
bool countBytes(void*, const std::uint8_t*, std::size_t count) {
  sunk += count;
  return true;
}

ByteSink countingSink() {
  ByteSink sink;
  sink.write = countBytes;
  return sink;
}

void pngMinSum(const FrameStore& frame) {
  LodePNGState state;
  lodepng_state_init(&state);
  for (LodePNGColorMode* mode : {&state.info_raw, &state.info_png.color}) {
    mode->colortype = LCT_PALETTE;
    mode->bitdepth = 8;
    for (const std::uint32_t c : Palette) {
      lodepng_palette_add(mode, (c >> 16) & 255, (c >> 8) & 255, c & 255, 255);
    }
  }
  state.encoder.auto_convert = 0;
  state.encoder.filter_strategy = LFS_MINSUM;
  unsigned char* png = nullptr;
  std::size_t size = 0;
  lodepng_encode(&png, &size, frame.indices, frame.width, frame.height, &state);
  sunk += size;
  std::free(png);
  lodepng_state_cleanup(&state);
}

#ifdef QAVEL_HAVE_STB
void stbWrite(void*, void*, int size) { sunk += static_cast<std::size_t>(size); }

void pngStb(const FrameStore& frame) {
  static std::uint8_t rgb[kStoreCells * 3];
  for (std::uint32_t i = 0; i < kStoreCells; ++i) {
    const std::uint32_t c = Palette[frame.indices[i]];
    rgb[3 * i] = (c >> 16) & 255;
    rgb[3 * i + 1] = (c >> 8) & 255;
    rgb[3 * i + 2] = c & 255;
  }
  stbi_write_png_to_func(stbWrite, nullptr, frame.width, frame.height, 3, rgb, frame.width * 3);
}
#endif

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

void print(const char* what, const char* kind, const Figures& f, std::size_t bytes) {
  std::printf("  %-34s %-7s %6.2f / %6.2f / %6.2f ms   %7zu bytes\n", what, kind, f.min, f.median,
              f.max, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  static FrameStore busy, flat, noise;
  busyFrame(busy);
  flatFrame(flat);
  randomFrame(noise);
  const struct {
    const char* kind;
    const FrameStore* frame;
  } frames[] = {{"busy", &busy}, {"flat", &flat}, {"random", &noise}};

  std::printf(
      "One 320 x 240 frame, min / median / max over %d rounds (targets: PNG <= 5 ms, "
      "GIF <= 2 ms)\n",
      rounds);
  for (const auto& f : frames) {
    ByteSink sink = countingSink();
    sunk = 0;
    writePng(sink, *f.frame);
    const std::size_t size = sunk;
    print("PNG, lodepng palette, no filter", f.kind,
          timeIt(rounds,
                 [&] {
                   ByteSink s = countingSink();
                   writePng(s, *f.frame);
                 }),
          size);
  }
  for (const auto& f : frames) {
    sunk = 0;
    pngMinSum(*f.frame);
    const std::size_t size = sunk;
    print("PNG, lodepng defaults (min-sum, 128)", f.kind,
          timeIt(rounds, [&] { pngMinSum(*f.frame); }), size);
  }
#ifdef QAVEL_HAVE_STB
  for (const auto& f : frames) {
    sunk = 0;
    pngStb(*f.frame);
    const std::size_t size = sunk;
    print("PNG, stb_image_write RGB", f.kind, timeIt(rounds, [&] { pngStb(*f.frame); }), size);
  }
#endif
  for (const auto& f : frames) {
    ByteSink sink = countingSink();
    GifWriter gif(sink);
    sunk = 0;
    gif.putFrame(*f.frame, 10);
    const std::size_t size = sunk;
    print("GIF frame, giflib", f.kind, timeIt(rounds, [&] { gif.putFrame(*f.frame, 10); }), size);
  }

  // A real GIF run through its temporary file: resident memory after 10 and 10,000 frames.
  const auto folder = std::filesystem::temp_directory_path() / "qavel-capture-bench";
  std::filesystem::create_directories(folder);
  OutputName name;
  std::string error;
  parseOutputName((folder / "run.gif").string(), name, error);
  const auto start = Clock::now();
  auto output = makeFrameOutput(name, false, start);
  if (!output->prepare()) {
    std::fprintf(stderr, "recording_write_bench: %s\n", output->error().c_str());
    return 1;
  }
  static FrameStore window, frame;
  clearWindowCanvas(window);
  long after10 = 0;
  const auto runStart = Clock::now();
  for (unsigned long n = 1; n <= 10000; ++n) {
    // Busy frames with a moving block, so that every frame differs.
    frame = busy;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 40; ++x) {
        frame.indices[(100 + y) * kScreenWidth + (n * 3 + x) % kScreenWidth] = 0x3C;
      }
    }
    paintWindowCanvas(window, frame);
    output->take(CapturedFrame{frame, window, n, start + std::chrono::milliseconds(n * 100)});
    if (n == 10) after10 = residentKiB();
  }
  const long after10000 = residentKiB();
  const double perFrame =
      std::chrono::duration<double, std::milli>(Clock::now() - runStart).count() / 10000;
  output->finish(start + std::chrono::milliseconds(1000100), false);
  const auto size = std::filesystem::file_size(folder / "run.gif");
  std::filesystem::remove_all(folder);
  std::printf("GIF run through its temporary (busy frames, each different): %.2f ms a frame\n",
              perFrame);
  std::printf(
      "  resident memory after 10 frames %ld KiB, after 10000 frames %ld KiB: %+ld KiB "
      "(target: within 1024); the GIF %.1f MB\n",
      after10, after10000, after10000 - after10, static_cast<double>(size) / 1e6);
  return 0;
}
