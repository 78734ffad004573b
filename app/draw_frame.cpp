#include "app/draw_frame.h"

#include <SDL.h>

#include <algorithm>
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

// Any scale, any corner, clipped to the surface: a window that fits the screen (scales above 4 on
// a large display, a window smaller than the screen). Each visible block row is drawn once and
// copied down its block.
void drawClippedBlocks(std::uint32_t* pixels, std::uint32_t stride, int surfaceWidth,
                       int surfaceHeight, const FrameStore& frame, const ScreenPlacement& at) {
  const int scale = at.scale < 1 ? 1 : at.scale;
  const int width = frame.width;
  const int height = frame.height;
  const int firstColumn = at.left < 0 ? 0 : at.left;
  const int endColumn = std::min(surfaceWidth, at.left + width * scale);
  if (firstColumn >= endColumn) return;
  const std::size_t rowBytes = std::size_t(endColumn - firstColumn) * sizeof(std::uint32_t);
  for (int y = 0; y < height; ++y) {
    const int top = std::max(0, at.top + y * scale);
    const int end = std::min(surfaceHeight, at.top + (y + 1) * scale);
    if (top >= end) continue;
    std::uint32_t* const row = pixels + std::size_t(top) * stride;
    const std::uint8_t* const cells = frame.indices + std::size_t(y) * width;
    for (int x = 0; x < width; ++x) {
      const int from = std::max(firstColumn, at.left + x * scale);
      const int to = std::min(endColumn, at.left + (x + 1) * scale);
      const std::uint32_t colour = Palette[cells[x]];
      for (int k = from; k < to; ++k) row[k] = colour;
    }
    for (int r = top + 1; r < end; ++r)
      std::memcpy(pixels + std::size_t(r) * stride + firstColumn, row + firstColumn, rowBytes);
  }
}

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

bool drawFramePixelsAt(SDL_Surface* surface, const FrameStore& frame, const ScreenPlacement& at) {
  const bool mustLock = SDL_MUSTLOCK(surface);
  if (mustLock && SDL_LockSurface(surface) < 0) return false;
  const std::uint32_t stride = surface->pitch / 4u;
  auto* const pixels = static_cast<std::uint32_t*>(surface->pixels);
  const bool inside = at.left >= 0 && at.top >= 0 &&
                      at.left + frame.width * at.scale <= surface->w &&
                      at.top + frame.height * at.scale <= surface->h;
  std::uint32_t* const corner =
      inside ? pixels + std::size_t(at.top) * stride + std::size_t(at.left) : nullptr;
  switch (inside ? at.scale : 0) {
    case 1:
      drawRows<1>(corner, stride, frame.indices, frame.width, frame.height);
      break;
    case 2:
      drawRows<2>(corner, stride, frame.indices, frame.width, frame.height);
      break;
    case 3:
      drawRows<3>(corner, stride, frame.indices, frame.width, frame.height);
      break;
    case 4:
      drawRows<4>(corner, stride, frame.indices, frame.width, frame.height);
      break;
    default:
      drawClippedBlocks(pixels, stride, surface->w, surface->h, frame, at);
      break;
  }
  if (mustLock) SDL_UnlockSurface(surface);
  return true;
}

void updateScreenArea(SDL_Surface* surface, const ScreenPlacement& at) {
  // SDL_UpdateRect ignores a rectangle that does not lie within the surface.
  const int left = std::max(0, at.left);
  const int top = std::max(0, at.top);
  const int right = std::min(surface->w, at.left + int{kScreenWidth} * at.scale);
  const int bottom = std::min(surface->h, at.top + int{kScreenHeight} * at.scale);
  if (left >= right || top >= bottom) return;
  SDL_UpdateRect(surface, left, top, static_cast<Uint32>(right - left),
                 static_cast<Uint32>(bottom - top));
}

void updateWindow(SDL_Surface* surface, int scale) {
  scale = validScale(scale);
  SDL_UpdateRect(surface, 0, 0, kScreenWidth * scale, kScreenHeight * scale);
}
