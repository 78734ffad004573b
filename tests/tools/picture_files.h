// Picture files of every format the simulator reads, made byte by byte: small ones that decode to
// the colours given, and ones whose header claims a size that their data does not hold.
#pragma once

#include <cstdint>
#include <vector>

namespace picture_files {

using Bytes = std::vector<std::uint8_t>;

// rgb: width x height colours 0x00RRGGBB, rows top-down.
Bytes png(int width, int height, const std::vector<std::uint32_t>& rgb);
Bytes gif(int width, int height, const std::vector<std::uint32_t>& rgb);  // up to 256 colours
Bytes pnm(int width, int height, const std::vector<std::uint32_t>& rgb);  // binary PPM
Bytes tga(int width, int height, const std::vector<std::uint32_t>& rgb);  // 24-bit, top row first
Bytes bmp(int width, int height, const std::vector<std::uint32_t>& rgb);  // 24-bit, bottom-up
// A BMP of any bit count a pixel, the count a header may claim, with zero bytes for every row.
Bytes bmpOfDepth(int width, int height, std::uint16_t bitsPerPixel);
// A JPEG in plain grey (0x808080): every 8 x 8 block holds only its zero DC value.
Bytes greyJpeg(int width, int height);

// Headers that claim width x height, followed by (next to) no image data; each is a few dozen
// bytes. Decoders that take such a header at its word allocate the whole picture first.
Bytes pngClaim(std::uint32_t width, std::uint32_t height);
Bytes gifClaim(std::uint16_t width, std::uint16_t height);
Bytes jpegClaim(std::uint16_t width, std::uint16_t height);
Bytes bmpClaim(std::int32_t width, std::int32_t height);  // 8-bit RLE, at once "end of bitmap"
Bytes pnmClaim(std::uint32_t width, std::uint32_t height);
Bytes tgaClaim(std::uint16_t width, std::uint16_t height);

// A GIF whose first image, at 0,0 of a logical screen of its own size, claims width x height and
// holds the code of one pixel whatever that size is: the decoder writes that pixel.
Bytes gifFirstImage(std::uint16_t screenWidth, std::uint16_t screenHeight, std::uint16_t width,
                    std::uint16_t height);

}  // namespace picture_files
