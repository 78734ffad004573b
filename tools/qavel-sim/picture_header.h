// The format and size of a picture file, read from its first bytes without decoding it, so that a
// picture too large to hold can be refused before anything is allocated for it.
//
// Each reader finds the size where the decoder that follows (SDL_image's, or libpng and libjpeg
// behind it) takes it from, walking the same blocks in the same way: GIF's first image, not only
// its screen, and JPEG's first frame header after any number of other segments.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qsim {

enum class PictureFormat { Bmp, Gif, Jpeg, Png, Pnm, Tga };

struct PictureHeader {
  PictureFormat format = PictureFormat::Bmp;
  std::int64_t width = 0;
  std::int64_t height = 0;
};

// Reads from the file's current position, which is left anywhere. The format is told by the first
// bytes; TGA, which has no signature, by a name ending in ".tga" (any case), as SDL_image tells it.
// Other formats are refused, since their size is not known before they are decoded. On failure
// error says why (without the path).
bool readPictureHeader(std::FILE* file, const std::string& path, PictureHeader& header,
                       std::string& error);

}  // namespace qsim
