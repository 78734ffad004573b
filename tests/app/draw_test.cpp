#include "tests/app/window_fixture.h"

namespace {

using Drawing = Window;

// Rows take the frame's width as their length and land at the surface's pitch; nothing outside
// the frame is written. Drawn into the window and into a wider, taller surface of our own.
TEST_F(Drawing, WritesFrameRowsAtPitchAndLeavesTheRest) {
  struct Size {
    std::uint16_t width, height;
  } const sizes[] = {{320, 240}, {10, 3}, {100, 50}, {1, 1}, {0, 5}, {5, 0}, {0, 0}};
  SDL_Surface* wide = SDL_CreateRGBSurface(SDL_SWSURFACE, 330, 250, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  ASSERT_NE(wide, nullptr);
  for (SDL_Surface* surface : {window, wide}) {
    for (const Size& size : sizes) {
      const Bytes cells = pixels(std::uint32_t{size.width} * size.height, 17);
      putFrame(size.width, size.height, cells);
      fill(surface, kMarker);
      resetSdlSpy();
      drawFrame(surface);
      EXPECT_TRUE(showsFrameOnMarker(surface, size.width, size.height, cells))
          << size.width << " x " << size.height << " into " << surface->w << " x " << surface->h;
      // A software surface without offset needs no lock; the whole window is updated.
      const std::vector<SdlCall> calls = sdlCalls();
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].kind, SdlCall::Update);
      EXPECT_EQ(calls[0].rect.x, 0);
      EXPECT_EQ(calls[0].rect.y, 0);
      EXPECT_EQ(calls[0].rect.w, 320);
      EXPECT_EQ(calls[0].rect.h, 240);
    }
  }
  SDL_FreeSurface(wide);
}

// At scale N each cell is an N x N block, rows at the pitch, nothing written beside or below the
// frame, and the whole 320N x 240N window updated once. The surfaces are a little larger than
// the window, so a block that spills over its place, or a row copied too far, shows on the marker.
TEST_F(Drawing, AtScaleNEveryCellIsAnNByNBlockAndTheWholeLargerWindowIsUpdated) {
  struct Size {
    std::uint16_t width, height;
  } const sizes[] = {{320, 240}, {100, 50}, {10, 3}, {1, 1}, {0, 5}, {7, 0}};
  for (int scale = 1; scale <= 4; ++scale) {
    SDL_Surface* surface = SDL_CreateRGBSurface(SDL_SWSURFACE, 320 * scale + 5, 240 * scale + 3, 32,
                                                0xFF0000, 0xFF00, 0xFF, 0);
    ASSERT_NE(surface, nullptr);
    for (const Size& size : sizes) {
      const Bytes cells = pixels(std::uint32_t{size.width} * size.height, 3 + scale);
      putFrame(size.width, size.height, cells);
      fill(surface, kMarker);
      resetSdlSpy();
      drawFrame(surface, scale);
      EXPECT_TRUE(showsFrameOnMarker(surface, size.width, size.height, cells, scale))
          << size.width << " x " << size.height << " at scale " << scale;
      const std::vector<SdlCall> calls = sdlCalls();
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].kind, SdlCall::Update);
      EXPECT_EQ(calls[0].rect.x, 0);
      EXPECT_EQ(calls[0].rect.y, 0);
      EXPECT_EQ(calls[0].rect.w, 320 * scale);
      EXPECT_EQ(calls[0].rect.h, 240 * scale);
    }
    SDL_FreeSurface(surface);
  }
}

// A smaller frame at scale 3 over a full one replaces only its own blocks.
TEST_F(Drawing, AScaledSmallFrameLeavesTheRestOfTheEarlierFrame) {
  SDL_Surface* surface =
      SDL_CreateRGBSurface(SDL_SWSURFACE, 960, 720, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  ASSERT_NE(surface, nullptr);
  const Bytes full = pixels(kStoreCells, 21);
  putFrame(320, 240, full);
  drawFrame(surface, 3);
  const Bytes small = pixels(100 * 50, 50);
  putFrame(100, 50, small);
  drawFrame(surface, 3);
  for (int y = 0; y < 720; ++y) {
    for (int x = 0; x < 960; ++x) {
      const bool inSmall = x < 300 && y < 150;
      const std::uint8_t cell =
          inSmall ? small[(y / 3) * 100 + x / 3] : full[(y / 3) * 320 + x / 3];
      ASSERT_EQ(pixelAt(surface, x, y), Palette[cell]) << "(" << x << ", " << y << ")";
    }
  }
  SDL_FreeSurface(surface);
}

TEST_F(Drawing, EveryIndexGoesThroughThePalette) {
  Bytes cells(256);
  for (int i = 0; i < 256; ++i) cells[i] = static_cast<std::uint8_t>(i);
  putFrame(16, 16, cells);
  fill(window, kMarker);
  drawFrame(window);
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(pixelAt(window, i % 16, i / 16), Palette[i]) << "index " << i;
}

// A reason for SDL_MUSTLOCK: an offset, a hardware surface, asynchronous blits, RLE.
struct LockReason {
  const char* name;
  Uint32 flags;
  bool offsetByARow;
};

// A surface that must be locked is locked once, drawn where the lock points, unlocked and updated.
void expectDrawnUnderALock(const LockReason& reason) {
  const Bytes cells = {0x28, 0x0A, 0x1C, 0x07};
  SDL_Surface* surface =
      SDL_CreateRGBSurface(SDL_SWSURFACE, 320, 241, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  ASSERT_NE(surface, nullptr);
  fill(surface, kMarker);
  surface->flags |= reason.flags;
  if (reason.offsetByARow) surface->offset = surface->pitch;
  putFrame(2, 2, cells);
  resetSdlSpy();
  if (reason.flags == SDL_RLEACCEL) keepLocksFromSdl();
  drawFrame(surface);

  const std::vector<SdlCall> calls = sdlCalls();
  ASSERT_EQ(calls.size(), 3u) << reason.name;
  EXPECT_EQ(calls[0].kind, SdlCall::Lock) << reason.name;
  EXPECT_EQ(calls[1].kind, SdlCall::Unlock) << reason.name;
  EXPECT_EQ(calls[2].kind, SdlCall::Update) << reason.name;
  const int top = reason.offsetByARow ? 1 : 0;
  EXPECT_EQ(pixelAt(surface, 0, top), Palette[0x28]) << reason.name;
  EXPECT_EQ(pixelAt(surface, 1, top + 1), Palette[0x07]) << reason.name;
  EXPECT_EQ(pixelAt(surface, 2, top), kMarker) << reason.name;
  if (reason.offsetByARow) {
    EXPECT_EQ(pixelAt(surface, 0, 0), kMarker);
  }

  surface->flags &= ~reason.flags;
  surface->offset = 0;
  SDL_FreeSurface(surface);
}

TEST_F(Drawing, SurfaceThatMustBeLockedIsLockedOnceAndDrawnWhereTheLockPoints) {
  const LockReason reasons[] = {{"hardware", SDL_HWSURFACE, false},
                                {"async blit", SDL_ASYNCBLIT, false},
                                {"RLE", SDL_RLEACCEL, false}};
  for (const LockReason& reason : reasons) expectDrawnUnderALock(reason);
}

// Classic SDL's lock moves `pixels` by the surface's offset; sdl12-compat (which reports patch
// level 50 and above) leaves it where it is, so there the lock points elsewhere.
TEST_F(Drawing, SurfaceWithAnOffsetIsDrawnWhereTheLockPoints) {
  if (SDL_Linked_Version()->patch >= 50) {
    GTEST_SKIP() << "sdl12-compat's SDL_LockSurface does not honour surface->offset";
  }
  expectDrawnUnderALock({"offset", 0, true});
}

TEST_F(Drawing, FailedLockWritesNothingAndTheNextFrameIsDrawn) {
  SDL_Surface* surface =
      SDL_CreateRGBSurface(SDL_SWSURFACE, 320, 240, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  ASSERT_NE(surface, nullptr);
  surface->flags |= SDL_HWSURFACE;
  fill(surface, kMarker);
  const Bytes cells = pixels(4 * 3, 40);
  putFrame(4, 3, cells);

  failNextLock();
  drawFrame(surface);
  EXPECT_TRUE(showsFrameOnMarker(surface, 0, 0, {}));
  ASSERT_EQ(sdlCalls().size(), 1u);  // the lock alone: no unlock, no update
  EXPECT_EQ(sdlCalls()[0].kind, SdlCall::Lock);

  resetSdlSpy();
  drawFrame(surface);
  EXPECT_TRUE(showsFrameOnMarker(surface, 4, 3, cells));
  EXPECT_EQ(sdlCalls().size(), 3u);

  surface->flags &= ~SDL_HWSURFACE;
  SDL_FreeSurface(surface);
}

}  // namespace
