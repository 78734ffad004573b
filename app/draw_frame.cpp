#include "app/draw_frame.h"

#include <SDL.h>

#include <cstdint>
#include <cstring>

#include "protocol/frame_store.h"
#include "protocol/palette.h"

namespace {

// One device row as `Scale` window rows: each index is looked up once and stored Scale times
// across; the block's other rows are copies of its first, made while that row is still in the
// cache. At scale 3 that takes about 0.3 of the time of looking every window pixel up.
template <std::size_t Scale>
void drawRows(std::uint32_t* pixels, std::uint32_t stride, const std::uint8_t* source,
              std::uint32_t width, std::uint32_t height) {
  const std::size_t rowBytes = std::size_t{width} * Scale * sizeof(std::uint32_t);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint32_t* const row = pixels + std::size_t{y} * Scale * stride;
    std::uint32_t* out = row;
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t colour = Palette[source[x]];
      for (std::size_t k = 0; k < Scale; ++k) out[k] = colour;
      out += Scale;
    }
    for (std::size_t k = 1; k < Scale; ++k) std::memcpy(row + k * stride, row, rowBytes);
    source += width;
  }
}

int validScale(int scale) { return scale >= 2 && scale <= 4 ? scale : 1; }

}  // namespace

void drawFrame(SDL_Surface* surface, int scale) {
  if (drawFramePixels(surface, scale)) updateWindow(surface, scale);
}

bool drawFramePixels(SDL_Surface* surface, int scale) {
  // SDL_MUSTLOCK: an offset, or a hardware, asynchronous-blit or RLE surface.
  const bool mustLock = SDL_MUSTLOCK(surface);
  if (mustLock && SDL_LockSurface(surface) < 0) return false;  // the window keeps the last frame

  // The window's 32-bit pixels are 0x00RRGGBB, the palette's own layout: no colour mapping.
  const std::uint32_t stride = surface->pitch / 4u;
  auto* const pixels = static_cast<std::uint32_t*>(surface->pixels);
  const std::uint32_t width = frameStore.width;
  const std::uint32_t height = frameStore.height;
  const std::uint8_t* const source = frameStore.indices;
  switch (scale) {
    case 2:
      drawRows<2>(pixels, stride, source, width, height);
      break;
    case 3:
      drawRows<3>(pixels, stride, source, width, height);
      break;
    case 4:
      drawRows<4>(pixels, stride, source, width, height);
      break;
    default:
      drawRows<1>(pixels, stride, source, width, height);
      break;
  }
  if (mustLock) SDL_UnlockSurface(surface);
  return true;
}

void updateWindow(SDL_Surface* surface, int scale) {
  scale = validScale(scale);
  SDL_UpdateRect(surface, 0, 0, kScreenWidth * scale, kScreenHeight * scale);
}
