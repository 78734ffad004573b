// The window on SDL's dummy video driver (no display needed), and looking at surfaces' pixels.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>

#include "app/draw_frame.h"
#include "protocol/frame_store.h"
#include "protocol/palette.h"
#include "tests/app/sdl_spy.h"
#include "tests/support/stream_helpers.h"

constexpr std::uint32_t kMarker = 0x5A123456;  // no palette entry has bits 24-31 set

// The window on the dummy video driver: no display needed.
class Window : public testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_SetVideoMode(320, 240, 32, SDL_SWSURFACE);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    resetStoreAndDecoder();
    resetSdlSpy();
  }
  void TearDown() override {
    window = nullptr;
    SDL_Quit();
  }

  SDL_Surface* window = nullptr;  // the window's surface
};

inline void fill(SDL_Surface* surface, std::uint32_t value) {
  for (int y = 0; y < surface->h; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(surface->pixels) +
                                                 y * surface->pitch);
    for (int x = 0; x < surface->w; ++x) row[x] = value;
  }
}

inline std::uint32_t pixelAt(SDL_Surface* surface, int x, int y) {
  return reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(surface->pixels) +
                                          y * surface->pitch)[x];
}

inline void putFrame(std::uint16_t width, std::uint16_t height, const Bytes& cells) {
  std::copy(cells.begin(), cells.end(), frameStore.indices);
  frameStore.width = width;
  frameStore.height = height;
}

// Every pixel of surface: the frame's colour inside width x height, each cell a scale x scale
// block, and the marker elsewhere.
inline ::testing::AssertionResult showsFrameOnMarker(SDL_Surface* surface, std::uint16_t width,
                                                     std::uint16_t height, const Bytes& cells,
                                                     int scale = 1) {
  for (int y = 0; y < surface->h; ++y) {
    for (int x = 0; x < surface->w; ++x) {
      const bool inside = x < width * scale && y < height * scale;
      const std::uint32_t expected =
          inside ? Palette[cells[(y / scale) * width + x / scale]] : kMarker;
      if (pixelAt(surface, x, y) != expected) {
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << std::hex
                                             << pixelAt(surface, x, y) << ", expected " << expected;
      }
    }
  }
  return ::testing::AssertionSuccess();
}
