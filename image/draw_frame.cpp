#include "image/draw_frame.h"

#include <SDL.h>

#include <cstdint>

#include "image/frame_store.h"
#include "image/palette.h"

void drawFrame(SDL_Surface* surface) {
  // SDL_MUSTLOCK: an offset, or a hardware, asynchronous-blit or RLE surface.
  const bool mustLock = SDL_MUSTLOCK(surface);
  if (mustLock && SDL_LockSurface(surface) < 0) return;  // the window keeps the last frame

  // The window's 32-bit pixels are 0x00RRGGBB, the palette's own layout: no colour mapping.
  const std::uint32_t stride = surface->pitch / 4u;
  auto* const pixels = static_cast<std::uint32_t*>(surface->pixels);
  const std::uint32_t width = frameStore.width;
  const std::uint32_t height = frameStore.height;
  const std::uint8_t* source = frameStore.indices;
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint32_t* const row = pixels + y * stride;
    for (std::uint32_t x = 0; x < width; ++x) row[x] = Palette[source[x]];
    source += width;
  }

  if (mustLock) SDL_UnlockSurface(surface);
  SDL_UpdateRect(surface, 0, 0, kScreenWidth, kScreenHeight);
}
