// A picture's format and size read from its header, before decoding: the same size as the decoder
// makes, the blocks and segments the decoder skips skipped the same way, and what is refused.
#include "tools/qavel-sim/picture_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/tools/picture_files.h"
#include "tests/tools/sim_test_files.h"
#include "tools/qavel-sim/image_file.h"

namespace {

using picture_files::Bytes;
using qsim::PictureFormat;

// The path goes along with the open stream because a TGA is known by its name alone, not by its
// first bytes. If the file cannot be opened, the result is false and the error stays empty. The
// tests below can therefore tell that from a refusal, which must give a reason. The stream is
// closed on both outcomes of the read, before the caller writes the same path again.
bool readHeader(const std::string& path, qsim::PictureHeader& header, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  const bool ok = qsim::readPictureHeader(file, path, header, error);
  std::fclose(file);
  return ok;
}

// Joins pieces in file order. The left side is taken by value, so a chain of several pieces grows
// a copy and leaves the named operands, such as soi and kGifRest, unchanged for the next case.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Gives the characters only, without a terminating zero. A literal passed here ends at its first
// zero byte, so headers that contain zeros are written as Bytes lists instead.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---- the header against the decoder, for each format ----

struct MadeFormat {
  const char* fileName;
  PictureFormat format;
  // A plain function pointer taking just the size. greyJpeg fits it directly; the other makers
  // also want colours, so the wrappers below supply them.
  Bytes (*make)(int width, int height);
};

// The makers need one colour for each pixel, so these wrappers pass w * h zeros, which is black. A
// single colour also keeps the GIF within its 256 colours at any size used here.
Bytes pngOf(int w, int h) { return picture_files::png(w, h, std::vector<std::uint32_t>(w * h)); }
Bytes gifOf(int w, int h) { return picture_files::gif(w, h, std::vector<std::uint32_t>(w * h)); }
Bytes pnmOf(int w, int h) { return picture_files::pnm(w, h, std::vector<std::uint32_t>(w * h)); }
Bytes tgaOf(int w, int h) { return picture_files::tga(w, h, std::vector<std::uint32_t>(w * h)); }
Bytes bmpOf(int w, int h) { return picture_files::bmp(w, h, std::vector<std::uint32_t>(w * h)); }

TEST(PictureHeader, EachFormatsSizeIsTheSizeItsDecoderMakes) {
  const MadeFormat formats[] = {
      {"p.png", PictureFormat::Png, pngOf}, {"p.gif", PictureFormat::Gif, gifOf},
      {"p.ppm", PictureFormat::Pnm, pnmOf}, {"p.tga", PictureFormat::Tga, tgaOf},
      {"p.bmp", PictureFormat::Bmp, bmpOf}, {"p.jpg", PictureFormat::Jpeg, picture_files::greyJpeg},
  };
  // Unequal sides in both directions expose a swapped width and height. 17 x 9 is no multiple of
  // the 8 x 8 JPEG block, so a size rounded up to whole blocks (24 x 16) would show. 300 is 0x012C
  // and needs two bytes, which exposes a wrong byte order.
  const qsim::Size sizes[] = {{1, 1}, {5, 3}, {3, 5}, {17, 9}, {300, 2}};
  TempDir dir;
  for (const MadeFormat& f : formats) {
    for (const qsim::Size& size : sizes) {
      SCOPED_TRACE(std::string(f.fileName) + " " + std::to_string(size.width) + "x" +
                   std::to_string(size.height));
      const std::string path = dir.path(f.fileName);
      writeFileBytes(path, f.make(size.width, size.height));
      qsim::PictureHeader header;
      std::string error;
      // Stops the test on failure, since the fields compared below mean nothing after a failed
      // read.
      ASSERT_TRUE(readHeader(path, header, error)) << error;
      EXPECT_EQ(header.format, f.format);
      qsim::RgbImage image;
      // The decoder reads the very same file and its result is the reference: the header's size is
      // compared with the decoded picture, not with the size asked for.
      ASSERT_TRUE(qsim::loadRgbImage(path, image, error)) << error;
      EXPECT_EQ(header.width, image.width);
      EXPECT_EQ(header.height, image.height);
    }
  }
}

// ---- headers made by hand: what the decoders skip, and where they take the size ----

struct HeaderCase {
  const char* what;
  const char* fileName;
  Bytes bytes;
  PictureFormat format;
  std::int64_t width, height;
};

// A GIF image descriptor at 0,0 of this size, with no local colour table.
Bytes gifDescriptor(std::uint16_t w, std::uint16_t h) {
  // Ten bytes: the comma, left and top as zeros, then width and height with the low byte first,
  // then the flags. A width of 300 becomes 0x2C, 0x01. The casts are required, because a braced
  // list does not accept an int narrowed to a byte.
  return {
      ',', 0, 0, 0, 0, std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(h), std::uint8_t(h >> 8),
      0};
}

// "GIF89a" and a logical screen of this size; flags 0: no global colour table.
Bytes gifScreen(std::uint16_t w, std::uint16_t h, std::uint8_t flags = 0) {
  // Thirteen bytes in all. With flags 0x81 the top bit announces a global colour table and the low
  // three bits, 1, give it 2 << 1 = 4 entries of 3 bytes. The caller must then append those 12
  // bytes itself before the next block.
  return text("GIF89a") + Bytes{std::uint8_t(w),
                                std::uint8_t(w >> 8),
                                std::uint8_t(h),
                                std::uint8_t(h >> 8),
                                flags,
                                0,
                                0};
}

// With a code size of 2 the codes are 3 bits wide, taken from the low end: 0x2C holds 4 (clear)
// and then 5 (end), so no pixel is coded. The 0 closes the chain of data blocks, and ';' ends the
// file.
const Bytes kGifRest = {2, 1, 0x2C, 0, ';'};  // code size, one block of codes, end

// The length 11 counts its own two bytes but not the marker: 2 + 1 precision + 2 height + 2 width
// + 1 component count + 3 for the one component. Unlike in GIF, the height comes first and the
// high byte leads: 640 x 480 is written 0x01, 0xE0, 0x02, 0x80.
Bytes jpegFrame(std::uint8_t marker, std::uint16_t w, std::uint16_t h) {
  return {0xFF,
          marker,
          0,
          11,
          8,
          std::uint8_t(h >> 8),
          std::uint8_t(h),
          std::uint8_t(w >> 8),
          std::uint8_t(w),
          1,
          1,
          0x11,
          0};
}

// Several rows hide a false size, such as 9000 x 9000, inside a block that must be skipped by its
// length. A search for the next comma or frame marker would return it. The lengths must match what
// they enclose: 10 for a GIF descriptor, and 15 for a JPEG comment, which is its own 2 bytes plus
// the 13 of a frame header.
TEST(PictureHeader, FindsTheSizeWhereTheDecoderTakesItFrom) {
  const Bytes soi = {0xFF, 0xD8};
  // For GIF the expected size is the larger of screen and first image, taken for each side
  // separately: a 10 x 10 screen with a 300 x 5 image gives 300 x 10, and 2 x 2 with 7 x 1 gives 7
  // x 2. A negative BMP height only marks the row order, so -200 is expected as 200.
  const HeaderCase cases[] = {
      {"BMP with the 12-byte OS/2 header", "a.bmp",
       text("BM") + Bytes(12, 0) + Bytes{12, 0, 0, 0, 0x2C, 0x01, 0xC8, 0x00, 1, 0, 24, 0},
       PictureFormat::Bmp, 300, 200},
      {"BMP stored top-down", "a.bmp", picture_files::bmpClaim(300, -200), PictureFormat::Bmp, 300,
       200},
      {"PNG beyond 16 bits", "a.png", picture_files::pngClaim(70000, 3), PictureFormat::Png, 70000,
       3},
      {"GIF image larger than its screen", "a.gif",
       gifScreen(10, 10) + gifDescriptor(300, 5) + kGifRest, PictureFormat::Gif, 300, 10},
      {"GIF screen larger than its image", "a.gif",
       gifScreen(40, 30) + gifDescriptor(2, 2) + kGifRest, PictureFormat::Gif, 40, 30},
      {"GIF colour table holding commas", "a.gif",
       gifScreen(2, 2, 0x81) + Bytes(12, ',') + gifDescriptor(2, 3) + kGifRest, PictureFormat::Gif,
       2, 3},
      {"GIF comment holding a descriptor", "a.gif",
       gifScreen(2, 2) + Bytes{'!', 0xFE, 10} + gifDescriptor(9000, 9000) + Bytes{0} +
           gifDescriptor(4, 4) + kGifRest,
       PictureFormat::Gif, 4, 4},
      {"GIF control extension: an empty first block, then more blocks", "a.gif",
       gifScreen(2, 2) + Bytes{'!', 0xF9, 0, 10} + gifDescriptor(9000, 9000) + Bytes{0} +
           gifDescriptor(6, 6) + kGifRest,
       PictureFormat::Gif, 6, 6},
      {"GIF stray bytes between blocks", "a.gif",
       gifScreen(2, 2) + Bytes{0, 0x55, 0xFF} + gifDescriptor(7, 1) + kGifRest, PictureFormat::Gif,
       7, 2},
      {"GIF: an image of no size after the first, which the decoder does not read", "a.gif",
       gifScreen(8, 8) + gifDescriptor(3, 3) + Bytes{2, 1, 0x2C, 0} + gifDescriptor(0, 0) +
           kGifRest,
       PictureFormat::Gif, 8, 8},
      {"JPEG after APP0 and a comment holding a frame header", "a.jpg",
       soi + Bytes{0xFF, 0xE0, 0, 4, 'J', 'F'} + Bytes{0xFF, 0xFE, 0, 15} +
           jpegFrame(0xC0, 9000, 9000) + jpegFrame(0xC0, 640, 480),
       PictureFormat::Jpeg, 640, 480},
      {"JPEG with fill bytes, stray bytes, RST and stuffed zeros", "a.jpg",
       soi + Bytes{0x12, 0x34, 0xFF, 0x00, 0xFF, 0xD3, 0xFF, 0xFF, 0xFF, 0xDB, 0, 3, 0} +
           jpegFrame(0xC0, 33, 44),
       PictureFormat::Jpeg, 33, 44},
      {"JPEG progressive", "a.jpg", soi + jpegFrame(0xC2, 1024, 768), PictureFormat::Jpeg, 1024,
       768},
      {"JPEG: DHT and DAC are no frame headers", "a.jpg",
       soi + Bytes{0xFF, 0xC4, 0, 2, 0xFF, 0xCC, 0, 2} + jpegFrame(0xC1, 8, 9), PictureFormat::Jpeg,
       8, 9},
      {"PNM with comments", "a.ppm", text("P6\n# 999 999\n 12 \n# 5\n34\n255\n"),
       PictureFormat::Pnm, 12, 34},
      {"PNM plain bitmap", "a.pbm", text("P1 3 2\n0 1 0\n1 0 1\n"), PictureFormat::Pnm, 3, 2},
      {"TGA by its name, any case", "A.TGA", picture_files::tgaClaim(640, 480), PictureFormat::Tga,
       640, 480},
      {"a PNG named .tga is a PNG", "a.tga", picture_files::pngClaim(5, 6), PictureFormat::Png, 5,
       6},
  };
  TempDir dir;
  for (const HeaderCase& c : cases) {
    // The name is part of the case: A.TGA is recognised by its ending in any case, while PNG bytes
    // in a.tga must still be read as PNG.
    const std::string path = dir.path(c.fileName);
    writeFileBytes(path, c.bytes);
    qsim::PictureHeader header;
    std::string error;
    ASSERT_TRUE(readHeader(path, header, error)) << c.what << ": " << error;
    EXPECT_EQ(header.format, c.format) << c.what;
    EXPECT_EQ(header.width, c.width) << c.what;
    EXPECT_EQ(header.height, c.height) << c.what;
  }
}

struct RefusedCase {
  const char* what;
  const char* fileName;
  Bytes bytes;
  // Only the start of the expected message, so a row may leave out a long tail.
  const char* error;
};

TEST(PictureHeader, RefusesWhatItCannotSizeWithTheReason) {
  const Bytes soi = {0xFF, 0xD8};
  // Many rows sit just past a limit: 17 bytes is one short of a TGA header, and 2147483648 is one
  // above the largest 32-bit int. In the GIF rows with one empty side, taking the larger of screen
  // and image would hide the zero (320 x 240 with 0 x 5 still gives 320 x 240), so both have to be
  // checked on their own.
  const RefusedCase cases[] = {
      {"TIFF", "a.tif", Bytes{'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0},
       "not a picture this program reads (BMP, PNG, JPEG, GIF, PNM, or TGA named .tga)"},
      {"text", "a.png", text("hello"), "not a picture this program reads"},
      {"empty", "a.bmp", Bytes{}, "not a picture this program reads"},
      {"short BMP", "a.bmp", text("BM") + Bytes(5, 1), "BMP header cut short"},
      {"BMP of no width", "a.bmp", picture_files::bmpClaim(0, 10), "BMP header with no size"},
      {"BMP of no bits a pixel", "a.bmp", picture_files::bmpOfDepth(4, 4, 0),
       "BMP of 0 bits a pixel (1, 4, 8, 16, 24 or 32 are read)"},
      {"BMP of 64 bits a pixel", "a.bmp", picture_files::bmpOfDepth(4, 4, 64),
       "BMP of 64 bits a pixel"},
      {"BMP of 9 bits a pixel", "a.bmp", picture_files::bmpOfDepth(4, 4, 9),
       "BMP of 9 bits a pixel"},
      {"PNG without IHDR first", "a.png",
       Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'g', 'A', 'M', 'A'} +
           Bytes(13, 0),
       "PNG without its IHDR header"},
      {"GIF without an image", "a.gif", gifScreen(2, 2) + Bytes{';'}, "GIF without an image"},
      {"GIF cut in its descriptor", "a.gif", gifScreen(2, 2) + Bytes{',', 0, 0},
       "GIF image descriptor cut short"},
      // The decoder writes the first pixel of such an image into a surface without pixels.
      {"GIF first image of no width in a larger screen", "a.gif",
       picture_files::gifFirstImage(320, 240, 0, 5), "GIF image with no size (0 x 5)"},
      {"GIF first image of no height in a larger screen", "a.gif",
       picture_files::gifFirstImage(320, 240, 5, 0), "GIF image with no size (5 x 0)"},
      {"GIF first image of no size after extensions", "a.gif",
       gifScreen(320, 240) + Bytes{'!', 0xF9, 4, 0, 0, 0, 0, 0} + Bytes{'!', 0xFE, 1, 'x', 0} +
           gifDescriptor(0, 0) + kGifRest,
       "GIF image with no size (0 x 0)"},
      {"GIF screen of no width", "a.gif", picture_files::gifFirstImage(0, 5, 5, 5),
       "GIF screen with no size (0 x 5)"},
      {"GIF screen of no height", "a.gif", picture_files::gifFirstImage(5, 0, 5, 5),
       "GIF screen with no size (5 x 0)"},
      {"JPEG scan before any frame header", "a.jpg", soi + Bytes{0xFF, 0xDA, 0, 2},
       "JPEG without a frame header"},
      {"JPEG unknown marker", "a.jpg", soi + Bytes{0xFF, 0x02, 0, 2} + jpegFrame(0xC0, 1, 1),
       "JPEG with an unknown marker"},
      {"JPEG cut short", "a.jpg", soi + Bytes{0xFF, 0xE1, 0x10, 0}, "JPEG segment cut short"},
      {"PNM without numbers", "a.ppm", text("P6 wide high 255\n"), "PNM header without its size"},
      {"PNM of a number too large for the decoder", "a.ppm", text("P6 2147483648 1 255\n"),
       "PNM header without its size"},
      {"short TGA", "a.tga", Bytes(17, 0), "TGA header cut short"},
  };
  TempDir dir;
  for (const RefusedCase& c : cases) {
    const std::string path = dir.path(c.fileName);
    writeFileBytes(path, c.bytes);
    qsim::PictureHeader header;
    std::string error;
    // Does not stop the test, so the message is still compared and the remaining rows still run.
    EXPECT_FALSE(readHeader(path, header, error)) << c.what;
    // rfind from position 0 can match only at the very start, which makes this a "starts with"
    // check. An empty error gives npos and fails.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.what << ": " << error;
  }
}

TEST(PictureHeader, EveryPrefixOfAFileIsEitherReadAtItsSizeOrRefused) {
  // Cut anywhere, a header never yields another size (and, under ASan, never reads out of bounds).
  const MadeFormat formats[] = {
      {"p.png", PictureFormat::Png, pngOf}, {"p.gif", PictureFormat::Gif, gifOf},
      {"p.ppm", PictureFormat::Pnm, pnmOf}, {"p.tga", PictureFormat::Tga, tgaOf},
      {"p.bmp", PictureFormat::Bmp, bmpOf}, {"p.jpg", PictureFormat::Jpeg, picture_files::greyJpeg},
  };
  TempDir dir;
  for (const MadeFormat& f : formats) {
    // Unequal sides again, neither a multiple of 8, so swapped or block-rounded sizes would be
    // noticed.
    const Bytes whole = f.make(11, 7);
    const std::string path = dir.path(f.fileName);
    // Runs from the empty file up to and including the whole one, unless that exceeds 400 bytes.
    // The cap bounds the number of files written.
    for (std::size_t n = 0; n <= std::min<std::size_t>(whole.size(), 400); ++n) {
      writeFileBytes(path, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)));
      qsim::PictureHeader header;
      // Fresh for each length, so a reason left from a shorter prefix cannot satisfy the check for
      // a non-empty error.
      std::string error;
      // Both outcomes are allowed, as a cut within the pixel data may leave the header complete.
      // What must not happen is a success with another size, such as a PNM cut inside "11" being
      // read as 1 wide.
      if (readHeader(path, header, error)) {
        EXPECT_EQ(header.width, 11) << f.fileName << " cut at " << n;
        EXPECT_EQ(header.height, 7) << f.fileName << " cut at " << n;
      } else {
        EXPECT_FALSE(error.empty()) << f.fileName << " cut at " << n;
      }
    }
  }
}

}  // namespace
