// Picture files turned into frames: loading (through SDL_image), fitting into the frame size, and
// mapping to the palette.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/qavel-sim/colour_map.h"
#include "tools/qavel-sim/frame.h"

struct SDL_Surface;

namespace qsim {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, row-major, top row first
};

// How a picture larger than the frame size is made to fit.
enum class Fit {
  Scale,  // shrink, keeping the aspect ratio, each pixel the average of the pixels it covers
  Crop,   // keep the centre part at full resolution
};

bool fitFromName(const std::string& name, Fit& fit);

// Reads any SDL surface (palettised, 16, 24 or 32 bits); transparent pixels are laid on black.
RgbImage surfaceToRgb(SDL_Surface* surface);

// The largest picture loadRgbImage reads: 8192 x 8192 pixels. That takes in 50-megapixel
// photographs (8160 x 6144) and 8K frames, and keeps decoding one within 0.8 GB (the decoder's
// surface and the RGB copy; a progressive JPEG also holds the whole picture's coefficients).
// SDL 1.2 itself holds no surface 16384 or more wide.
constexpr std::int64_t kMaxPictureSide = 8192;

// False, with a message naming the size and the limit, for a picture wider or higher than
// kMaxPictureSide.
bool checkPictureSize(std::int64_t width, std::int64_t height, std::string& error);

// Loads a picture file: BMP, PNG, JPEG, GIF, PNM, or TGA named .tga. Only a file, or a link to one,
// is opened (a FIFO, folder or device is refused unopened). Its size is read from its header
// first, and a picture above the limit is refused before it is decoded. On failure returns false
// and says why in error, starting with the path.
bool loadRgbImage(const std::string& path, RgbImage& image, std::string& error);

// The picture itself when it fits into max_width x max_height, else scaled down or cropped.
RgbImage fitImage(const RgbImage& image, int max_width, int max_height, Fit fit);

// Each pixel replaced by the index of its nearest palette colour.
Frame mapToPalette(const RgbImage& image, ColourMap& colours);

// loadRgbImage, fitImage and mapToPalette in one.
bool loadImageFrame(const std::string& path, int max_width, int max_height, Fit fit,
                    ColourMap& colours, Frame& frame, std::string& error);

}  // namespace qsim
