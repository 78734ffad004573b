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

// Loads a picture file. On failure returns false and says why in error.
bool loadRgbImage(const std::string& path, RgbImage& image, std::string& error);

// The picture itself when it fits into max_width x max_height, else scaled down or cropped.
RgbImage fitImage(const RgbImage& image, int max_width, int max_height, Fit fit);

// Each pixel replaced by the index of its nearest palette colour.
Frame mapToPalette(const RgbImage& image, ColourMap& colours);

// loadRgbImage, fitImage and mapToPalette in one.
bool loadImageFrame(const std::string& path, int max_width, int max_height, Fit fit,
                    ColourMap& colours, Frame& frame, std::string& error);

}  // namespace qsim
