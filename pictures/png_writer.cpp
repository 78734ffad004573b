#include "pictures/png_writer.h"

#include <lodepng.h>

#include <cstdlib>

#include "protocol/frame_store.h"
#include "protocol/palette.h"

namespace {

void addPalette(LodePNGColorMode& mode) {
  mode.colortype = LCT_PALETTE;
  mode.bitdepth = 8;
  for (const std::uint32_t colour : Palette) {
    lodepng_palette_add(&mode, static_cast<unsigned char>(colour >> 16),
                        static_cast<unsigned char>(colour >> 8), static_cast<unsigned char>(colour),
                        255);
  }
}

}  // namespace

void writePng(ByteSink& sink, const FrameStore& frame) {
  if (frame.width == 0 || frame.height == 0) {
    sink.failed = true;
    return;
  }
  LodePNGState state;
  lodepng_state_init(&state);
  addPalette(state.info_raw);
  addPalette(state.info_png.color);
  // The indices as they are, every row with filter "none" (the encoder's own choice of colour
  // type and filters gains nothing on palette frames), and LZ77 matches taken once 32 bytes long,
  // which writes a busy frame 2.5 times as fast as lodepng's default of 128 does, barely larger.
  state.encoder.auto_convert = 0;
  state.encoder.filter_strategy = LFS_ZERO;
  state.encoder.zlibsettings.nicematch = 32;
  unsigned char* png = nullptr;
  std::size_t size = 0;
  const unsigned error =
      lodepng_encode(&png, &size, frame.indices, frame.width, frame.height, &state);
  if (error == 0) {
    putBytes(sink, png, size);
  } else {
    sink.failed = true;
  }
  std::free(png);
  lodepng_state_cleanup(&state);
}
