// Pictures into frames: reading surfaces of every depth, BMP files (and others through SDL_image),
// fitting into the frame size, and the palette mapping.
#include "tools/qavel-sim/image_file.h"

#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>

#include "protocol/palette.h"
#include "tests/tools/picture_files.h"
#include "tests/tools/sim_test_files.h"

namespace {

constexpr std::uint32_t kRed = 0xA1330E;    // palette index 0xBB (group 11, slot 11)
constexpr std::uint32_t kBlue = 0x1213A8;   // palette index 0x1B (group 1, slot 11)
constexpr std::uint32_t kGreen = 0x11FF22;  // palette index 0xD8 (group 13, slot 8)

// A 3 x 2 picture: red top-left, green bottom-right, blue elsewhere. Asymmetric on purpose, so that
// flipped rows or columns and swapped channels all show.
const std::uint32_t kPicture[2][3] = {{kRed, kBlue, kBlue}, {kBlue, kBlue, kGreen}};
// Row by row from the top, the order in which a frame holds its pixels.
const std::vector<std::uint8_t> kPictureIndices = {0xBB, 0x1B, 0x1B, 0x1B, 0x1B, 0xD8};

// Draws kPicture on a new surface whose pixel layout depends on the depth; any depth other than 8,
// 16 or 24 gives the 32-bit one. The caller must free the surface.
SDL_Surface* makeSurface(int depth) {
  SDL_Surface* s = nullptr;
  switch (depth) {
    case 8: {
      // At 8 bits a pixel is an index into the surface's own colour table, so the three colours
      // must be set before SDL_MapRGB can look them up. They become 0, 1 and 2, unrelated to the
      // indices of the frame palette.
      s = SDL_CreateRGBSurface(SDL_SWSURFACE, 3, 2, 8, 0, 0, 0, 0);
      SDL_Color colours[3] = {{0xA1, 0x33, 0x0E, 0}, {0x12, 0x13, 0xA8, 0}, {0x11, 0xFF, 0x22, 0}};
      SDL_SetColors(s, colours, 0, 3);
      break;
    }
    case 16:
      // Five, six and five bits a channel lose the low bits: red 0xA1 is stored as 20 of 31. The
      // colour read back is therefore near the original rather than equal, and must still map to
      // the same palette index.
      s = SDL_CreateRGBSurface(SDL_SWSURFACE, 3, 2, 16, 0xF800, 0x07E0, 0x001F, 0);
      break;
    case 24:
      s = SDL_CreateRGBSurface(SDL_SWSURFACE, 3, 2, 24, 0xFF0000, 0xFF00, 0xFF, 0);
      break;
    default:
      // Red sits in the lowest byte here but in the highest of the 24-bit value above, so code
      // that assumed one channel order would fail at one of the two depths. SDL_MapRGB fills the
      // alpha bits as opaque.
      s = SDL_CreateRGBSurface(SDL_SWSURFACE, 3, 2, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);
      break;
  }
  if (s == nullptr) return nullptr;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      const std::uint32_t c = kPicture[y][x];
      const Uint32 v = SDL_MapRGB(s->format, (c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
      // Rows are stepped by pitch, not by width times pixel size, because SDL may pad them: three
      // 24-bit pixels take 9 bytes in a row padded to 12.
      Uint8* p = static_cast<Uint8*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel;
      std::memcpy(p, &v, s->format->BytesPerPixel);  // little-endian: the low bytes first
    }
  }
  return s;
}

// ---- surfaces of every depth ----

class SurfaceDepth : public ::testing::TestWithParam<int> {};

TEST_P(SurfaceDepth, ReadsBackThePictureTopRowFirst) {
  if (SDL_BYTEORDER != SDL_LIL_ENDIAN) GTEST_SKIP() << "the test writes pixels little-endian";
  SDL_Surface* s = makeSurface(GetParam());
  ASSERT_NE(s, nullptr);
  const qsim::RgbImage image = qsim::surfaceToRgb(s);
  // The surface is freed before the image is looked at, so surfaceToRgb must return pixels of its
  // own. Freeing here also avoids a leak when an ASSERT below leaves the test.
  SDL_FreeSurface(s);
  ASSERT_EQ(image.width, 3);
  ASSERT_EQ(image.height, 2);
  qsim::ColourMap colours;
  EXPECT_EQ(qsim::mapToPalette(image, colours).pixels, kPictureIndices);
}

// The same picture goes through a file and the whole loading path. BMP normally stores its bottom
// row first, so a loader that kept file order would swap the red and green rows.
TEST_P(SurfaceDepth, ABmpFileBecomesTheRightIndices) {
  if (SDL_BYTEORDER != SDL_LIL_ENDIAN) GTEST_SKIP() << "the test writes pixels little-endian";
  TempDir dir;
  const std::string path = dir.path("picture.bmp");
  SDL_Surface* s = makeSurface(GetParam());
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(SDL_SaveBMP(s, path.c_str()), 0) << SDL_GetError();
  SDL_FreeSurface(s);

  qsim::ColourMap colours;
  qsim::Frame frame;
  std::string error;
  // The 320 x 240 box is an upper bound: a 3 x 2 picture is not enlarged to fill it, as the size
  // checks below show.
  ASSERT_TRUE(qsim::loadImageFrame(path, 320, 240, qsim::Fit::Scale, colours, frame, error))
      << error;
  EXPECT_EQ(frame.width, 3);
  EXPECT_EQ(frame.height, 2);
  EXPECT_EQ(frame.pixels, kPictureIndices);
}

INSTANTIATE_TEST_SUITE_P(Depths, SurfaceDepth, ::testing::Values(8, 16, 24, 32));

TEST(SurfaceAlpha, TransparentPixelsAreLaidOnBlack) {
  SDL_Surface* s =
      SDL_CreateRGBSurface(SDL_SWSURFACE, 2, 1, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);
  ASSERT_NE(s, nullptr);
  // Two white pixels, the first fully transparent and the second opaque. If alpha were ignored
  // both would read as white; laid on black, the first becomes 0x000000.
  Uint32 v[2] = {SDL_MapRGBA(s->format, 0xFF, 0xFF, 0xFF, 0),
                 SDL_MapRGBA(s->format, 0xFF, 0xFF, 0xFF, 0xFF)};
  std::memcpy(s->pixels, v, sizeof v);
  const qsim::RgbImage image = qsim::surfaceToRgb(s);
  SDL_FreeSurface(s);
  EXPECT_EQ(image.pixels, (std::vector<std::uint32_t>{0x000000, 0xFFFFFF}));
}

// ---- other formats through SDL_image ----

TEST(OtherFormats, APortablePixmapIsRead) {
  TempDir dir;
  const std::string path = dir.path("picture.ppm");
  // The text header gives the type P6, the size 3 x 2 and the highest channel value 255. One
  // newline ends it, and the raw pixels follow as red, green and blue bytes, 18 in all.
  std::vector<std::uint8_t> bytes = {'P', '6', '\n', '3', ' ', '2', '\n', '2', '5', '5', '\n'};
  for (const auto& row : kPicture) {
    for (std::uint32_t c : row) {
      bytes.push_back((c >> 16) & 0xFF);
      bytes.push_back((c >> 8) & 0xFF);
      bytes.push_back(c & 0xFF);
    }
  }
  writeFileBytes(path, bytes);
  qsim::ColourMap colours;
  qsim::Frame frame;
  std::string error;
  ASSERT_TRUE(qsim::loadImageFrame(path, 320, 240, qsim::Fit::Scale, colours, frame, error))
      << error;
  EXPECT_EQ(frame.width, 3);
  EXPECT_EQ(frame.pixels, kPictureIndices);
}

// ---- every format, each file made byte by byte ----

struct FormatCase {
  const char* fileName;
  // Builds a complete file from width x height colours, given as 0xRRGGBB from the top row down.
  picture_files::Bytes (*make)(int width, int height, const std::vector<std::uint32_t>& rgb);
};

class EveryFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(EveryFormat, IsReadAtItsSizeWithItsColoursInPlace) {
  // 5 x 3, asymmetric: red top-left, green bottom-right, one red pixel in the middle row's end.
  const int width = 5, height = 3;
  std::vector<std::uint32_t> rgb(width * height, kBlue);
  rgb[0] = kRed;
  // Element 9 is row 1, column 4 (1 x 5 + 4). This extra red makes a mirrored or shifted middle
  // row visible, which would otherwise be plain blue.
  rgb[9] = kRed;
  rgb.back() = kGreen;
  TempDir dir;
  const std::string path = dir.path(GetParam().fileName);
  writeFileBytes(path, GetParam().make(width, height, rgb));
  qsim::ColourMap colours;
  qsim::Frame frame;
  std::string error;
  ASSERT_TRUE(qsim::loadImageFrame(path, 320, 240, qsim::Fit::Scale, colours, frame, error))
      << error;
  EXPECT_EQ(frame.width, width);
  EXPECT_EQ(frame.height, height);
  std::vector<std::uint8_t> expected;
  // The expected index follows from the source colour, so the pixels are compared without
  // repeating the layout by hand.
  for (std::uint32_t c : rgb) expected.push_back(c == kRed ? 0xBB : c == kGreen ? 0xD8 : 0x1B);
  EXPECT_EQ(frame.pixels, expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, EveryFormat,
                         ::testing::Values(FormatCase{"picture.png", picture_files::png},
                                           FormatCase{"picture.gif", picture_files::gif},
                                           FormatCase{"picture.ppm", picture_files::pnm},
                                           FormatCase{"picture.tga", picture_files::tga},
                                           FormatCase{"picture.bmp", picture_files::bmp}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                           // Drops the 8 characters of "picture." and leaves "png" and so on.
                           // GoogleTest needs suffixes that are unique and free of dots.
                           return std::string(info.param.fileName).substr(8);
                         });

// JPEG codes blocks of 8 x 8, so 21 x 10 needs 3 x 2 blocks covering 24 x 16. The surplus columns
// and rows must not reach the frame.
TEST(EveryFormatJpeg, AGreyJpegIsReadAtItsSizeIncludingPartBlocks) {
  TempDir dir;
  const std::string path = dir.path("grey.jpg");
  writeFileBytes(path, picture_files::greyJpeg(21, 10));
  qsim::ColourMap colours;
  qsim::Frame frame;
  std::string error;
  ASSERT_TRUE(qsim::loadImageFrame(path, 320, 240, qsim::Fit::Scale, colours, frame, error))
      << error;
  EXPECT_EQ(frame.width, 21);
  EXPECT_EQ(frame.height, 10);
  // The expected index comes from the same colour map, so the test depends on the grey decoding to
  // exactly 0x808080 or a colour with the same nearest entry, not on a fixed index.
  EXPECT_EQ(frame.pixels, std::vector<std::uint8_t>(21 * 10, colours.nearest(0x808080)));
}

TEST(LoadFailures, AMissingOrBrokenFileIsReportedWithItsPath) {
  TempDir dir;
  const std::string broken = dir.path("broken.bmp");
  // The right signature followed by a header cut short, so the failure comes while reading the
  // file rather than on opening it.
  writeFileBytes(broken, {'B', 'M', 1, 2, 3});
  for (const std::string& path : {dir.path("missing.bmp"), broken}) {
    qsim::ColourMap colours;
    qsim::Frame frame;
    std::string error;
    EXPECT_FALSE(qsim::loadImageFrame(path, 320, 240, qsim::Fit::Scale, colours, frame, error));
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
}

TEST(LoadFailures, OnlyAFileOrALinkToOneIsOpened) {
  // A FIFO held the open for ever (until someone wrote to it); a device would have been opened.
  TempDir dir;
  const std::string picture = dir.path("picture.bmp"), fifo = dir.path("fifo");
  writeFileBytes(picture, picture_files::bmp(3, 2, std::vector<std::uint32_t>(6, kRed)));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Links are judged by what they lead to: one to a picture is read, and one to a FIFO is refused
  // with the FIFO's own message.
  ASSERT_EQ(symlink(picture.c_str(), dir.path("to-picture").c_str()), 0);
  ASSERT_EQ(symlink(fifo.c_str(), dir.path("to-fifo").c_str()), 0);
  ASSERT_EQ(mkdir(dir.path("folder").c_str(), 0700), 0);
  struct Case {
    std::string path;
    const char* refusal;  // null: read
  } cases[] = {
      {picture, nullptr},
      {dir.path("to-picture"), nullptr},
      {fifo, "not a picture file but a FIFO; name a picture file"},
      {dir.path("to-fifo"), "not a picture file but a FIFO; name a picture file"},
      {dir.path("folder"), "not a picture file but a folder; name a picture file"},
      {"/dev/null", "not a picture file but a device; name a picture file"},
  };
  for (const Case& c : cases) {
    qsim::RgbImage image;
    std::string error;
    // Loading runs on another thread so that an open that blocks can be timed. The lambda holds
    // references to image, error and c, so it must finish before this round of the loop ends.
    auto load =
        std::async(std::launch::async, [&] { return qsim::loadRgbImage(c.path, image, error); });
    if (load.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Let it go: the FIFO's other end opened and closed at once.
      const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) close(writer);
      // Needed before moving on, since the loader may still be writing to image and error.
      load.wait();
      ADD_FAILURE() << c.path << ": still opening it after 5 s";
      continue;
    }
    if (c.refusal == nullptr) {
      // A future's result can be taken once, so each branch calls get() a single time, and before
      // it reads what the loader wrote.
      EXPECT_TRUE(load.get()) << error;
      EXPECT_EQ(image.width, 3) << c.path;
    } else {
      EXPECT_FALSE(load.get()) << c.path;
      EXPECT_EQ(error, c.path + ": " + c.refusal);
    }
  }
}

// ---- the size limit ----

TEST(PictureLimit, EachSideMayBeUpTo8192) {
  struct Case {
    // 64-bit sides let the table hold values that would change if narrowed: 1 << 32 cut to 32 bits
    // is 0, and 1 << 31 as a 32-bit int is negative, so both could slip under an upper limit. 8193
    // x 1 shows that the limit applies to each side, not to the area.
    std::int64_t width, height;
    bool accepted;
  } cases[] = {
      {8192, 8192, true},
      {8192, 1, true},
      {1, 8192, true},
      {320, 240, true},
      {8193, 8192, false},
      {8192, 8193, false},
      {8193, 1, false},
      {1, 8193, false},
      {12000, 12000, false},
      {1LL << 32, 1, false},
      {1LL << 31, 1LL << 31, false},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(qsim::checkPictureSize(c.width, c.height, error), c.accepted)
        << c.width << " x " << c.height;
  }
  std::string error;
  // The result was covered by the table; here the wording matters, with both sides named in the
  // order width, height.
  qsim::checkPictureSize(12000, 9000, error);
  EXPECT_EQ(error, "12000 x 9000 pixels is above the limit of 8192 x 8192");
}

// None of these files can load, so the error text tells the cases apart: it mentions the limit
// exactly when the size check stopped the picture.
TEST(PictureLimit, APictureAtTheLimitGoesOnToItsDecoderAndOneAboveItDoesNot) {
  // Headers with next to no data behind them: past the size check the decoder reports the data
  // missing (cheaply: it reserves memory it never fills), above it the size is the reason.
  struct Case {
    const char* fileName;
    picture_files::Bytes bytes;
    bool pastTheCheck;
  } cases[] = {
      {"limit.png", picture_files::pngClaim(8192, 8192), true},
      {"limit.ppm", picture_files::pnmClaim(8192, 8192), true},
      {"row.png", picture_files::pngClaim(8192, 1), true},
      {"over.png", picture_files::pngClaim(8193, 8192), false},
      {"over.ppm", picture_files::pnmClaim(8192, 8193), false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.path(c.fileName);
    writeFileBytes(path, c.bytes);
    qsim::RgbImage image;
    std::string error;
    EXPECT_FALSE(qsim::loadRgbImage(path, image, error)) << c.fileName;
    // Searching backwards from position 0 can match nowhere but at the start, so this checks that
    // the message begins with the path.
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    EXPECT_EQ(error.find("above the limit") == std::string::npos, c.pastTheCheck) << error;
  }
}

// ---- fitting ----

qsim::RgbImage gradient(int w, int h) {
  // Each pixel records where it came from, x in red and y in green, so a test can tell which
  // source pixel was kept. Both wrap at 256: column 300 is stored as 44.
  qsim::RgbImage image;
  image.width = w;
  image.height = h;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      image.pixels.push_back((std::uint32_t(x & 0xFF) << 16) | (std::uint32_t(y & 0xFF) << 8));
    }
  }
  return image;
}

struct FitCase {
  // The source size comes first, then the largest size the result may have.
  int width, height, boxWidth, boxHeight;
  qsim::Fit fit;
  int expectedWidth, expectedHeight;
};

class FitImage : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitImage, SizeIsWithinTheBoxKeepingTheAspectRatioWhenScaling) {
  const FitCase c = GetParam();
  const qsim::RgbImage out =
      qsim::fitImage(gradient(c.width, c.height), c.boxWidth, c.boxHeight, c.fit);
  EXPECT_EQ(out.width, c.expectedWidth);
  EXPECT_EQ(out.height, c.expectedHeight);
  EXPECT_EQ(out.pixels.size(), static_cast<std::size_t>(out.width) * out.height);
}

// Scaling uses the tighter side: 640 x 240 halves to 320 x 120, and 100 x 960 is quartered to 25 x
// 240. 1000 x 1 would come out 0.32 high but keeps one row. Crop trims each side separately, so
// 400 x 100 loses width alone. A box of width 0 gives an empty picture, not an error.
INSTANTIATE_TEST_SUITE_P(Sizes, FitImage,
                         ::testing::Values(FitCase{3, 2, 320, 240, qsim::Fit::Scale, 3, 2},
                                           FitCase{320, 240, 320, 240, qsim::Fit::Scale, 320, 240},
                                           FitCase{640, 480, 320, 240, qsim::Fit::Scale, 320, 240},
                                           FitCase{640, 240, 320, 240, qsim::Fit::Scale, 320, 120},
                                           FitCase{100, 960, 320, 240, qsim::Fit::Scale, 25, 240},
                                           FitCase{1000, 1, 320, 240, qsim::Fit::Scale, 320, 1},
                                           FitCase{400, 300, 320, 240, qsim::Fit::Crop, 320, 240},
                                           FitCase{400, 100, 320, 240, qsim::Fit::Crop, 320, 100},
                                           FitCase{50, 50, 0, 240, qsim::Fit::Scale, 0, 50}));

TEST(FitImageContent, CropKeepsTheCentreAtFullResolution) {
  // The surplus is split evenly: (400 - 320) / 2 is 40 columns from each side, and (300 - 240) / 2
  // is 30 rows from top and bottom.
  const qsim::RgbImage out = qsim::fitImage(gradient(400, 300), 320, 240, qsim::Fit::Crop);
  // Columns 40-359 and rows 30-269 of the original.
  EXPECT_EQ(out.pixels[0], (std::uint32_t(40) << 16) | (std::uint32_t(30) << 8));
  EXPECT_EQ(out.pixels.back(),
            (std::uint32_t(359 & 0xFF) << 16) | (std::uint32_t(269 & 0xFF) << 8));
}

TEST(FitImageContent, ScalingAveragesThePixelsEachOneCovers) {
  qsim::RgbImage image;
  image.width = 4;
  image.height = 2;
  // Left half black and white columns, right half red.
  image.pixels = {0x000000, 0xFFFFFF, 0xFF0000, 0xFF0000, 0x000000, 0xFFFFFF, 0xFF0000, 0xFF0000};
  const qsim::RgbImage out = qsim::fitImage(image, 2, 1, qsim::Fit::Scale);
  ASSERT_EQ(out.width, 2);
  ASSERT_EQ(out.height, 1);
  // Each result pixel covers 2 x 2 source pixels. On the left two are black and two white, so a
  // channel averages 510 / 4 = 127.5, rounded up to 128 (0x80). On the right all four are red and
  // stay so.
  EXPECT_EQ(out.pixels, (std::vector<std::uint32_t>{0x808080, 0xFF0000}));
}

TEST(FitImageContent, ALargeBmpIsScaledDownBeforeMapping) {
  TempDir dir;
  const std::string path = dir.path("large.bmp");
  // 640 x 480: the left half red, the right half blue.
  SDL_Surface* s = SDL_CreateRGBSurface(SDL_SWSURFACE, 640, 480, 32, 0xFF0000, 0xFF00, 0xFF, 0);
  ASSERT_NE(s, nullptr);
  // The colours meet at column 320, which halving moves to 160. No result pixel covers both, so
  // columns 159 and 160 must be pure red and pure blue with no blend between them.
  SDL_Rect left{0, 0, 320, 480}, right{320, 0, 320, 480};
  SDL_FillRect(s, &left, SDL_MapRGB(s->format, 0xA1, 0x33, 0x0E));
  SDL_FillRect(s, &right, SDL_MapRGB(s->format, 0x12, 0x13, 0xA8));
  ASSERT_EQ(SDL_SaveBMP(s, path.c_str()), 0);
  SDL_FreeSurface(s);
  qsim::ColourMap colours;
  qsim::Frame frame;
  std::string error;
  ASSERT_TRUE(qsim::loadImageFrame(path, 320, 240, qsim::Fit::Scale, colours, frame, error))
      << error;
  ASSERT_EQ(frame.width, 320);
  ASSERT_EQ(frame.height, 240);
  EXPECT_EQ(frame.pixels[0], 0xBB);
  EXPECT_EQ(frame.pixels[159], 0xBB);
  EXPECT_EQ(frame.pixels[160], 0x1B);
  EXPECT_EQ(frame.pixels.back(), 0x1B);
}

TEST(FitNames, ScaleAndCropOnly) {
  // Starts as Crop so that accepting "scale" has to change it; otherwise the first comparison
  // would prove nothing.
  qsim::Fit fit = qsim::Fit::Crop;
  EXPECT_TRUE(qsim::fitFromName("scale", fit));
  EXPECT_EQ(fit, qsim::Fit::Scale);
  EXPECT_TRUE(qsim::fitFromName("crop", fit));
  EXPECT_EQ(fit, qsim::Fit::Crop);
  EXPECT_FALSE(qsim::fitFromName("stretch", fit));
}

}  // namespace
