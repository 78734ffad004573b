#include "tests/tools/picture_files.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace picture_files {

namespace {

void putBe32(Bytes& b, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}
void putBe16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void putLe16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void putLe32(Bytes& b, std::uint32_t v) {
  putLe16(b, v & 0xFFFF);
  putLe16(b, v >> 16);
}
void putText(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
void putRgb(Bytes& b, std::uint32_t c) {
  b.push_back(static_cast<std::uint8_t>(c >> 16));
  b.push_back(static_cast<std::uint8_t>(c >> 8));
  b.push_back(static_cast<std::uint8_t>(c));
}
void putBgr(Bytes& b, std::uint32_t c) {
  b.push_back(static_cast<std::uint8_t>(c));
  b.push_back(static_cast<std::uint8_t>(c >> 8));
  b.push_back(static_cast<std::uint8_t>(c >> 16));
}

// ---- PNG: chunks with their CRC, pixel data in a zlib stream of stored (uncompressed) blocks ----

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

void putChunk(Bytes& b, const char* type, const Bytes& data) {
  putBe32(b, static_cast<std::uint32_t>(data.size()));
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  b.insert(b.end(), typed.begin(), typed.end());
  putBe32(b, crc32(typed.data(), typed.size()));
}

Bytes zlibStored(const Bytes& raw) {
  Bytes z = {0x78, 0x01};
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
    z.push_back(at + n == raw.size() ? 1 : 0);  // BFINAL on the last block, BTYPE 00 (stored)
    putLe16(z, static_cast<std::uint32_t>(n));
    putLe16(z, static_cast<std::uint32_t>(~n & 0xFFFF));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
             raw.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < raw.size());
  std::uint32_t a = 1, s = 0;
  for (std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    s = (s + a) % 65521;
  }
  putBe32(z, (s << 16) | a);
  return z;
}

Bytes pngWith(std::uint32_t width, std::uint32_t height, const Bytes& rows) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  putBe32(ihdr, width);
  putBe32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, truecolour, deflate, no filter, no interlace
  putChunk(b, "IHDR", ihdr);
  putChunk(b, "IDAT", zlibStored(rows));
  putChunk(b, "IEND", {});
  return b;
}

// ---- GIF: LZW with a clear code before every pixel, so the code size never grows ----

class BitWriter {
 public:
  void put(unsigned code, int bits) {  // least significant bit first, as GIF packs its codes
    for (int i = 0; i < bits; ++i) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      bytes_.back() |= static_cast<std::uint8_t>(((code >> i) & 1u) << (used_ % 8));
      ++used_;
    }
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
  std::size_t used_ = 0;
};

void putSubBlocks(Bytes& b, const Bytes& data) {
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - at);
    b.push_back(static_cast<std::uint8_t>(n));
    b.insert(b.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
             data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  b.push_back(0);
}

// One image at 0,0 of a logical screen, in black and white, whose codes are these pixels' alone
// between a clear code and the end: a size with (next to) no data behind it.
Bytes gifOfTwoColours(std::uint16_t screenWidth, std::uint16_t screenHeight, std::uint16_t width,
                      std::uint16_t height, const std::vector<unsigned>& pixels) {
  Bytes b;
  putText(b, "GIF89a");
  putLe16(b, screenWidth);
  putLe16(b, screenHeight);
  b.insert(b.end(), {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF});  // two colours: black, white
  b.push_back(',');
  putLe16(b, 0);
  putLe16(b, 0);
  putLe16(b, width);
  putLe16(b, height);
  b.push_back(0);
  b.push_back(2);  // codes of 3 bits: clear 4, end 5
  BitWriter codes;
  codes.put(4, 3);
  for (unsigned pixel : pixels) codes.put(pixel, 3);
  codes.put(5, 3);
  putSubBlocks(b, codes.bytes());
  b.push_back(';');
  return b;
}

// ---- JPEG: baseline, one grey component, every block only its DC value 0 ----

Bytes jpegHeaders(std::uint16_t width, std::uint16_t height) {
  Bytes b = {0xFF, 0xD8};
  b.insert(b.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});  // DQT: table 0, all ones
  b.insert(b.end(), 64, 1);
  b.insert(b.end(), {0xFF, 0xC0, 0x00, 0x0B, 8});  // SOF0, 8 bits
  putBe16(b, height);
  putBe16(b, width);
  b.insert(b.end(), {1, 1, 0x11, 0});  // one component: id 1, 1 x 1 sampling, table 0
  // Two Huffman tables of a single 1-bit code "0": DC category 0, and AC end of block.
  for (std::uint8_t tableClass : {0x00, 0x10}) {
    b.insert(b.end(), {0xFF, 0xC4, 0x00, 0x14, tableClass, 1});
    b.insert(b.end(), 15, 0);
    b.push_back(0x00);
  }
  b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, 63, 0});  // SOS
  return b;
}

}  // namespace

Bytes png(int width, int height, const std::vector<std::uint32_t>& rgb) {
  Bytes rows;
  for (int y = 0; y < height; ++y) {
    rows.push_back(0);  // filter: none
    for (int x = 0; x < width; ++x) putRgb(rows, rgb[static_cast<std::size_t>(y) * width + x]);
  }
  return pngWith(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), rows);
}

Bytes gif(int width, int height, const std::vector<std::uint32_t>& rgb) {
  std::vector<std::uint32_t> colours;
  for (std::uint32_t c : rgb) {
    if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
  }
  if (colours.size() > 256) throw std::invalid_argument("a GIF holds 256 colours at most");
  colours.resize(256);
  Bytes b;
  putText(b, "GIF89a");
  putLe16(b, static_cast<std::uint32_t>(width));
  putLe16(b, static_cast<std::uint32_t>(height));
  b.insert(b.end(), {0xF7, 0, 0});  // a global table of 256 colours
  for (std::uint32_t c : colours) putRgb(b, c);
  b.push_back(',');
  putLe16(b, 0);
  putLe16(b, 0);
  putLe16(b, static_cast<std::uint32_t>(width));
  putLe16(b, static_cast<std::uint32_t>(height));
  b.push_back(0);  // no local table, not interlaced
  b.push_back(8);  // LZW minimum code size: codes of 9 bits, clear 256, end 257
  BitWriter codes;
  for (std::uint32_t c : rgb) {
    codes.put(256, 9);
    codes.put(static_cast<unsigned>(std::find(colours.begin(), colours.end(), c) - colours.begin()),
              9);
  }
  codes.put(257, 9);
  putSubBlocks(b, codes.bytes());
  b.push_back(';');
  return b;
}

Bytes pnm(int width, int height, const std::vector<std::uint32_t>& rgb) {
  Bytes b;
  putText(b, "P6\n# made by the test\n" + std::to_string(width) + " " + std::to_string(height) +
                 "\n255\n");
  for (std::uint32_t c : rgb) putRgb(b, c);
  return b;
}

Bytes tga(int width, int height, const std::vector<std::uint32_t>& rgb) {
  Bytes b = tgaClaim(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
  for (std::uint32_t c : rgb) putBgr(b, c);
  return b;
}

Bytes bmp(int width, int height, const std::vector<std::uint32_t>& rgb) {
  const std::uint32_t rowBytes = (static_cast<std::uint32_t>(width) * 3 + 3) / 4 * 4;
  Bytes b = {'B', 'M'};
  putLe32(b, 54 + rowBytes * static_cast<std::uint32_t>(height));
  putLe32(b, 0);
  putLe32(b, 54);  // pixels right after the two headers
  putLe32(b, 40);
  putLe32(b, static_cast<std::uint32_t>(width));
  putLe32(b, static_cast<std::uint32_t>(height));
  putLe16(b, 1);
  putLe16(b, 24);
  b.insert(b.end(), 24, 0);  // BI_RGB, and the rest of the header zero
  for (int y = height - 1; y >= 0; --y) {
    const std::size_t start = b.size();
    for (int x = 0; x < width; ++x) putBgr(b, rgb[static_cast<std::size_t>(y) * width + x]);
    b.resize(start + rowBytes, 0);
  }
  return b;
}

Bytes bmpOfDepth(int width, int height, std::uint16_t bitsPerPixel) {
  const std::uint32_t rowBytes = (static_cast<std::uint32_t>(width) * bitsPerPixel + 31) / 32 * 4;
  const std::uint32_t colours = bitsPerPixel <= 8 ? 4u << bitsPerPixel : 0;  // a palette
  Bytes b = {'B', 'M'};
  putLe32(b, 54 + colours + rowBytes * static_cast<std::uint32_t>(height));
  putLe32(b, 0);
  putLe32(b, 54 + colours);
  putLe32(b, 40);
  putLe32(b, static_cast<std::uint32_t>(width));
  putLe32(b, static_cast<std::uint32_t>(height));
  putLe16(b, 1);
  putLe16(b, bitsPerPixel);
  b.insert(b.end(), 24, 0);  // BI_RGB, and the rest of the header zero
  b.insert(b.end(), colours + rowBytes * static_cast<std::size_t>(height), 0);
  return b;
}

Bytes greyJpeg(int width, int height) {
  Bytes b = jpegHeaders(static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height));
  const int blocks = ((width + 7) / 8) * ((height + 7) / 8);
  Bytes scan(static_cast<std::size_t>(blocks * 2 + 7) / 8, 0);
  // Two 0 bits per block; the last byte is padded with 1 bits.
  const int used = blocks * 2;
  if (used % 8 != 0) scan.back() = static_cast<std::uint8_t>(0xFF >> (used % 8));
  b.insert(b.end(), scan.begin(), scan.end());
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

Bytes pngClaim(std::uint32_t width, std::uint32_t height) {
  return pngWith(width, height, Bytes(16, 0));
}

Bytes gifClaim(std::uint16_t width, std::uint16_t height) {
  return gifOfTwoColours(width, height, width, height, {});
}

Bytes gifFirstImage(std::uint16_t screenWidth, std::uint16_t screenHeight, std::uint16_t width,
                    std::uint16_t height) {
  return gifOfTwoColours(screenWidth, screenHeight, width, height, {1});  // one white pixel
}

Bytes jpegClaim(std::uint16_t width, std::uint16_t height) {
  Bytes b = jpegHeaders(width, height);
  b.insert(b.end(), {0xFF, 0xD9});
  return b;
}

Bytes bmpClaim(std::int32_t width, std::int32_t height) {
  Bytes b = {'B', 'M'};
  putLe32(b, 14 + 40 + 1024 + 2);
  putLe32(b, 0);
  putLe32(b, 14 + 40 + 1024);
  putLe32(b, 40);
  putLe32(b, static_cast<std::uint32_t>(width));
  putLe32(b, static_cast<std::uint32_t>(height));
  putLe16(b, 1);
  putLe16(b, 8);
  putLe32(b, 1);  // BI_RLE8
  b.insert(b.end(), 20, 0);
  b.insert(b.end(), 1024, 0);  // the palette: all black
  b.insert(b.end(), {0, 1});   // end of bitmap
  return b;
}

Bytes pnmClaim(std::uint32_t width, std::uint32_t height) {
  Bytes b;
  putText(b, "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n");
  return b;
}

Bytes tgaClaim(std::uint16_t width, std::uint16_t height) {
  Bytes b = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // uncompressed true colour, no colour map
  putLe16(b, width);
  putLe16(b, height);
  b.insert(b.end(), {24, 0x20});  // 24 bits, top row first
  return b;
}

}  // namespace picture_files
