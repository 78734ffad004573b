#include "tools/qavel-sim/picture_header.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace qsim {

namespace {

// Bytes from the file, in the orders the formats use.
class Reader {
 public:
  explicit Reader(std::FILE* file) : file_(file) {}
  bool bytes(std::uint8_t* out, std::size_t n) { return std::fread(out, 1, n, file_) == n; }
  bool byte(std::uint8_t& out) { return bytes(&out, 1); }
  bool skip(long n) {
    for (; n > 0; --n) {
      if (std::getc(file_) == EOF) return false;
    }
    return true;
  }

 private:
  std::FILE* file_;
};

std::uint32_t le16(const std::uint8_t* p) { return p[0] | (std::uint32_t{p[1]} << 8); }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | (le16(p + 2) << 16); }
std::uint32_t be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return (be16(p) << 16) | be16(p + 2); }

bool fail(std::string& error, const std::string& message) {
  error = message;
  return false;
}

// BITMAPFILEHEADER, then the info header's size, the size and the bits a pixel: 16-bit in the
// 12-byte OS/2 header, else a signed 32-bit size, a negative height meaning rows top-down. The
// decoder makes its surface of whatever bit count it is given, (count + 7) / 8 bytes a pixel, and
// so only the counts of the format itself are let through: from 8 bytes a pixel on, a row 8192
// wide no longer fits SDL 1.2's 16-bit row length, and the surface is smaller than its pixels.
bool readBmp(Reader& in, PictureHeader& h, std::string& error) {
  std::uint8_t b[30];
  if (!in.bytes(b, 26)) return fail(error, "BMP header cut short");
  std::uint32_t bits = 0;
  if (le32(b + 14) == 12) {
    h.width = le16(b + 18);
    h.height = le16(b + 20);
    bits = le16(b + 24);
  } else {
    if (!in.bytes(b + 26, 4)) return fail(error, "BMP header cut short");
    h.width = static_cast<std::int32_t>(le32(b + 18));
    h.height = std::llabs(static_cast<std::int32_t>(le32(b + 22)));
    bits = le16(b + 28);
  }
  if (h.width <= 0 || h.height <= 0) return fail(error, "BMP header with no size");
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return fail(
        error, "BMP of " + std::to_string(bits) + " bits a pixel (1, 4, 8, 16, 24 or 32 are read)");
  }
  return true;
}

// The signature, then IHDR, which must be the first chunk.
bool readPng(Reader& in, PictureHeader& h, std::string& error) {
  std::uint8_t b[24];
  if (!in.bytes(b, sizeof b) || std::memcmp(b + 12, "IHDR", 4) != 0) {
    return fail(error, "PNG without its IHDR header");
  }
  h.width = be32(b + 16);
  h.height = be32(b + 20);
  return true;
}

// GIF data sub-blocks: a length byte, that many bytes, until a length of 0 (or the end).
void skipSubBlocks(Reader& in) {
  std::uint8_t n = 0;
  while (in.byte(n) && n != 0 && in.skip(n)) {
  }
}

std::string sizeText(std::int64_t width, std::int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// The logical screen, then the first image descriptor: the decoder allocates the first image at
// its own size, whatever the screen says, so both count. As the decoder does, extensions are
// skipped (a graphic control extension always reads one sub-block first, even an empty one) and
// stray bytes between blocks ignored. The decoder writes the first pixel of an image of no width
// or height all the same, into a surface that has no pixels (SIGSEGV): such an image is refused,
// and a screen of no size with it.
bool readGif(Reader& in, PictureHeader& h, std::string& error) {
  std::uint8_t b[13];
  if (!in.bytes(b, sizeof b)) return fail(error, "GIF header cut short");
  h.width = le16(b + 6);
  h.height = le16(b + 8);
  if (h.width == 0 || h.height == 0) {
    return fail(error, "GIF screen with no size (" + sizeText(h.width, h.height) + ")");
  }
  if ((b[10] & 0x80) != 0 && !in.skip(3L * (2 << (b[10] & 0x07)))) {
    return fail(error, "GIF colour table cut short");
  }
  for (;;) {
    std::uint8_t c = 0;
    if (!in.byte(c) || c == ';') return fail(error, "GIF without an image");
    if (c == '!') {
      std::uint8_t label = 0;
      if (!in.byte(label)) return fail(error, "GIF without an image");
      if (label == 0xF9) {
        std::uint8_t n = 0;
        if (in.byte(n)) in.skip(n);
      }
      skipSubBlocks(in);
    } else if (c == ',') {
      std::uint8_t d[9];
      if (!in.bytes(d, sizeof d)) return fail(error, "GIF image descriptor cut short");
      if (le16(d + 4) == 0 || le16(d + 6) == 0) {
        return fail(error, "GIF image with no size (" + sizeText(le16(d + 4), le16(d + 6)) + ")");
      }
      h.width = std::max<std::int64_t>(h.width, le16(d + 4));
      h.height = std::max<std::int64_t>(h.height, le16(d + 6));
      return true;
    }
  }
}

// Markers after SOI until the first frame header (SOF0-SOF15 but DHT C4, DAC CC), skipping each
// segment by its length, non-FF bytes before a marker, fill FF bytes and stuffed FF 00 as libjpeg
// does. A scan or the end before any frame header, or a marker libjpeg does not know, is refused
// as libjpeg refuses it.
bool readJpeg(Reader& in, PictureHeader& h, std::string& error) {
  for (;;) {
    std::uint8_t c = 0;
    do {
      if (!in.byte(c)) return fail(error, "JPEG without a frame header");
    } while (c != 0xFF);
    do {
      if (!in.byte(c)) return fail(error, "JPEG without a frame header");
    } while (c == 0xFF);
    const std::uint8_t marker = c;
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) {
      return fail(error, "JPEG without a frame header");
    }
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC;
    const bool segment = marker == 0xC4 || marker == 0xCC || (marker >= 0xDB && marker <= 0xDD) ||
                         (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
    if (!frame && !segment) return fail(error, "JPEG with an unknown marker");
    std::uint8_t len[2];
    if (!in.bytes(len, 2)) return fail(error, "JPEG segment cut short");
    if (frame) {
      std::uint8_t f[5];
      if (!in.bytes(f, sizeof f)) return fail(error, "JPEG frame header cut short");
      h.height = be16(f + 1);
      h.width = be16(f + 3);
      return true;
    }
    if (be16(len) > 2 && !in.skip(static_cast<long>(be16(len)) - 2)) {
      return fail(error, "JPEG segment cut short");
    }
  }
}

// A number of the PNM header as SDL_image reads it: whitespace and '#' comments to the end of the
// line before it, decimal digits, and the one character after them. -1 when there is none.
std::int64_t readPnmNumber(Reader& in) {
  std::uint8_t c = 0;
  do {
    if (!in.byte(c)) return -1;
    if (c == '#') {
      do {
        if (!in.byte(c)) return -1;
      } while (c != '\r' && c != '\n');
    }
  } while (std::isspace(c));
  if (!std::isdigit(c)) return -1;
  std::int64_t n = 0;
  do {
    if (n >= INT_MAX / 10) return -1;
    n = n * 10 + (c - '0');
    if (!in.byte(c)) return -1;
  } while (std::isdigit(c));
  return n;
}

bool readPnm(Reader& in, PictureHeader& h, std::string& error) {
  if (!in.skip(2)) return fail(error, "PNM header cut short");
  h.width = readPnmNumber(in);
  h.height = readPnmNumber(in);
  return (h.width > 0 && h.height > 0) || fail(error, "PNM header without its size");
}

// 18 bytes, the size little-endian at 12 and 14.
bool readTga(Reader& in, PictureHeader& h, std::string& error) {
  std::uint8_t b[18];
  if (!in.bytes(b, sizeof b)) return fail(error, "TGA header cut short");
  h.width = le16(b + 12);
  h.height = le16(b + 14);
  return true;
}

bool endsWithTga(const std::string& path) {
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == ".tga";
}

}  // namespace

bool readPictureHeader(std::FILE* file, const std::string& path, PictureHeader& header,
                       std::string& error) {
  // The signatures, as SDL_image's IMG_is* functions check them.
  std::uint8_t start[8] = {};
  const long startAt = std::ftell(file);
  const std::size_t got = std::fread(start, 1, sizeof start, file);
  if (std::ferror(file) || startAt < 0 || std::fseek(file, startAt, SEEK_SET) != 0) {
    return fail(error, std::string("cannot read it: ") + std::strerror(errno));
  }
  const auto startsWith = [&](const char* magic, std::size_t n) {
    return got >= n && std::memcmp(start, magic, n) == 0;
  };
  Reader in(file);
  if (startsWith("BM", 2)) {
    header.format = PictureFormat::Bmp;
    return readBmp(in, header, error);
  }
  if (startsWith("\x89PNG\r\n\x1a\n", 8)) {
    header.format = PictureFormat::Png;
    return readPng(in, header, error);
  }
  if (startsWith("GIF87a", 6) || startsWith("GIF89a", 6)) {
    header.format = PictureFormat::Gif;
    return readGif(in, header, error);
  }
  if (startsWith("\xFF\xD8", 2)) {
    header.format = PictureFormat::Jpeg;
    in.skip(2);
    return readJpeg(in, header, error);
  }
  if (got >= 2 && start[0] == 'P' && start[1] >= '1' && start[1] <= '6') {
    header.format = PictureFormat::Pnm;
    return readPnm(in, header, error);
  }
  if (endsWithTga(path)) {
    header.format = PictureFormat::Tga;
    return readTga(in, header, error);
  }
  return fail(error,
              "not a picture this program reads (BMP, PNG, JPEG, GIF, PNM, or TGA named .tga)");
}

}  // namespace qsim
