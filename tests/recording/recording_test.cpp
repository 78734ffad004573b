// The frame outputs on their own: numbered names, the BMP against the viewer's snapshot, the
// GIF's timing read back with giflib's decoder, the window canvas.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "pictures/snapshot.h"
#include "protocol/frame_store.h"
#include "recording/frame_output.h"
#include "recording/output_name.h"
#include "recording/window_canvas.h"
#include "tests/support/temp_dir.h"

namespace {

using std::chrono::milliseconds;

struct NameCase {
  const char* text;
  OutputKind kind;
  const char* seventh;  // the name of frame 7
};

TEST(OutputName, KindsAndNumberedNamesAsPrintfWouldWriteThem) {
  const NameCase cases[] = {
      {"a.png", OutputKind::Png, "a.png"},
      {"A.PNG", OutputKind::Png, "A.PNG"},
      {"dir/x.bmp", OutputKind::Bmp, "dir/x.bmp"},
      {"c.Gif", OutputKind::Gif, "c.Gif"},
      {"-", OutputKind::Raw, "-"},
      {"s-%04d.png", OutputKind::NumberedPng, "s-0007.png"},
      {"%-3u.bmp", OutputKind::NumberedBmp, "7  .bmp"},
      {"%3i.png", OutputKind::NumberedPng, "  7.png"},
      {"%-05d.png", OutputKind::NumberedPng, "7    .png"},  // '-' wins over '0'
      {"%d.png", OutputKind::NumberedPng, "7.png"},
      {"100%%-%d.png", OutputKind::NumberedPng, "100%-7.png"},
      {"100%%.png", OutputKind::Png, "100%.png"},
      {"100%%.gif", OutputKind::Gif, "100%.gif"},
      {"%%%%.GIF", OutputKind::Gif, "%%.GIF"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.text);
    OutputName name;
    std::string error;
    ASSERT_TRUE(parseOutputName(c.text, name, error)) << error;
    EXPECT_EQ(name.kind, c.kind);
    // The two numbered kinds go through numberedFileName with frame 7; the others have nothing to
    // fill in. So s-%04d.png must give s-0007.png, while 100%%.png must already read 100%.png once
    // parsed.
    const bool numbered = c.kind == OutputKind::NumberedPng || c.kind == OutputKind::NumberedBmp;
    EXPECT_EQ(numbered ? numberedFileName(name, 7) : name.text, c.seventh);
  }
  OutputName name;
  std::string error;
  ASSERT_TRUE(parseOutputName("f%03d.png", name, error));
  EXPECT_EQ(numberedFileName(name, 12345), "f12345.png") << "a width is a least";
}

// Cells follow a ramp of step 7 modulo 255, so no cell holds 0xFF, the byte that ends a frame in
// the device stream. With seed 3 the first cells are 3, 10 and 17. Cells behind width times height
// keep their earlier contents.
void fill(FrameStore& frame, std::uint16_t width, std::uint16_t height, int seed) {
  frame.width = width;
  frame.height = height;
  for (std::uint32_t i = 0; i < std::uint32_t{width} * height; ++i) {
    frame.indices[i] = static_cast<std::uint8_t>((i * 7 + seed) % 255);
  }
}

TEST(BmpOutput, IsByteForByteWhatTheViewersSpaceWrites) {
  TempDir dir;
  static FrameStore frame, window;
  // A BMP pads its rows to a multiple of four bytes; a width of 37 makes that padding part of the
  // comparison.
  fill(frame, 37, 11, 3);
  clearWindowCanvas(window);
  paintWindowCanvas(window, frame);
  for (const bool asWindow : {false, true}) {
    SCOPED_TRACE(asWindow ? "--window" : "as sent");
    OutputName name;
    std::string error;
    const std::string path = (dir.path / "c.bmp").string();
    ASSERT_TRUE(parseOutputName(path, name, error));
    auto output = makeFrameOutput(name, asWindow, CaptureClock::now());
    ASSERT_TRUE(output->prepare()) << output->error();
    // Frame and window go in together and the output picks one by asWindow. The second round
    // writes c.bmp anew, so it also covers replacing an existing file.
    ASSERT_EQ(output->take(CapturedFrame{frame, window, 1, CaptureClock::now()}),
              TakeResult::kWritten);
    const std::string viewer = (dir.path / "viewer.bmp").string();
    ASSERT_TRUE(writeSnapshotFile(asWindow ? window : frame, viewer.c_str()));
    EXPECT_EQ(readFile(path), readFile(viewer));
  }
  // The exact set shows that neither writer leaves a temporary file behind.
  EXPECT_EQ(namesIn(dir.path), (std::set<std::string>{"c.bmp", "viewer.bmp"}));
}

TEST(WindowCanvas, PaintsEachFrameAtTheTopLeftOverTheEarlierOnes) {
  static FrameStore window, big, small;
  clearWindowCanvas(window);
  EXPECT_EQ(window.indices[kStoreCells - 1], 0) << "black at start";
  fill(big, 320, 240, 1);
  fill(small, 3, 2, 9);
  paintWindowCanvas(window, big);
  paintWindowCanvas(window, small);
  for (std::uint32_t y = 0; y < kScreenHeight; ++y) {
    for (std::uint32_t x = 0; x < kScreenWidth; ++x) {
      // Each frame is packed by its own width, the window by kScreenWidth. At x 2, y 1 the wanted
      // value is cell 5 of small, found at cell 322 of the window.
      const std::uint8_t want =
          x < 3 && y < 2 ? small.indices[y * 3 + x] : big.indices[y * 320 + x];
      ASSERT_EQ(window.indices[y * kScreenWidth + x], want) << x << "," << y;
    }
  }
}

// The frames of a GIF as giflib reads them: size and delay of each image.
struct GifImage {
  int width, height, delay, disposal;
};

std::vector<GifImage> readGif(const std::string& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  EXPECT_NE(gif, nullptr) << error;
  std::vector<GifImage> images;
  if (gif == nullptr) return images;
  EXPECT_EQ(DGifSlurp(gif), GIF_OK);
  for (int i = 0; i < gif->ImageCount; ++i) {
    GraphicsControlBlock control{};
    // Fails for an image that has no graphics control block, so each image must carry its own
    // delay.
    EXPECT_EQ(DGifSavedExtensionToGCB(gif, i, &control), GIF_OK);
    const GifImageDesc& desc = gif->SavedImages[i].ImageDesc;
    images.push_back({desc.Width, desc.Height, control.DelayTime, control.DisposalMode});
  }
  DGifCloseFile(gif, &error);
  return images;
}

// A GIF run with frames of the given sizes whose terminators arrive at the given milliseconds
// after the start; ends at endMs, by its count or not.
std::vector<GifImage> gifRun(const std::vector<std::pair<int, int>>& sizes,
                             const std::vector<int>& arrivalMs, int endMs, bool byCount) {
  TempDir dir;
  const std::string path = (dir.path / "t.gif").string();
  OutputName name;
  std::string error;
  EXPECT_TRUE(parseOutputName(path, name, error));
  // Arrivals are computed from this one instant instead of waited for, so the delays do not depend
  // on how fast the test runs.
  const auto start = CaptureClock::now();
  auto output = makeFrameOutput(name, false, start);
  EXPECT_TRUE(output->prepare()) << output->error();
  static FrameStore frame, window;
  clearWindowCanvas(window);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    fill(frame, static_cast<std::uint16_t>(sizes[i].first),
         static_cast<std::uint16_t>(sizes[i].second), static_cast<int>(i));
    // The window must hold this frame before take sees it, as the first image of a GIF is the
    // whole window.
    paintWindowCanvas(window, frame);
    output->take(CapturedFrame{frame, window, static_cast<unsigned long>(i + 1),
                               start + milliseconds(arrivalMs[i])});
  }
  EXPECT_TRUE(output->finish(start + milliseconds(endMs), byCount)) << output->error();
  return readGif(path);
}

TEST(GifTiming, EachDelayIsTheTimeToTheNextTerminatorRoundedFromTheStartWithoutDrift) {
  // Frames 13 ms apart: each delay rounds to 1 or 2 cs, and together they never drift.
  std::vector<std::pair<int, int>> sizes(20, {4, 4});
  std::vector<int> arrivals;
  for (int i = 0; i < 20; ++i) arrivals.push_back(4 + 13 * i);
  // Times are rounded to centiseconds from the start: terminators at 4, 17, 30 and 43 ms become 0,
  // 2, 3 and 4, giving delays of 2, 1 and 1.
  const auto images = gifRun(sizes, arrivals, 4 + 13 * 19 + 73, false);
  ASSERT_EQ(images.size(), 20u);
  int total = 0;
  for (std::size_t i = 0; i + 1 < images.size(); ++i) {
    EXPECT_TRUE(images[i].delay == 1 || images[i].delay == 2) << i << ": " << images[i].delay;
    total += images[i].delay;
  }
  // The last terminator, at 251 ms, rounds to 25 and the first to 0, so the sum is 25. Rounding
  // each 13 ms gap by itself would give 19.
  EXPECT_EQ(total, (4 + 13 * 19 + 5) / 10 - (4 + 5) / 10) << "no rounding error adds up";
  EXPECT_EQ(images.back().delay, (4 + 13 * 19 + 73 + 5) / 10 - (4 + 13 * 19 + 5) / 10)
      << "ended by time, the last frame shows until the end";
  EXPECT_EQ(images[0].width, 320) << "the first image is the whole window";
  EXPECT_EQ(images[1].width, 4);
  for (const GifImage& image : images) EXPECT_EQ(image.disposal, DISPOSE_DO_NOT);
}

// The terminators round to 10, 60 and 135, hence 50 and 75. Counting to the end at 1351 ms would
// give the last frame a delay of 0, so it repeats the 75.
TEST(GifTiming, EndedByItsCountTheLastFrameShowsAsLongAsTheOneBefore) {
  const auto images = gifRun({{8, 8}, {8, 8}, {8, 8}}, {100, 600, 1350}, 1351, true);
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].delay, 50);
  EXPECT_EQ(images[1].delay, 75);
  EXPECT_EQ(images[2].delay, 75);
}

// The empty frame at 200 ms makes no image, so the first lasts from 0 to 500 ms. The next gap is
// 70000 centiseconds and is cut to 65535. The cut does not move the last delay, 70060 - 70050 =
// 10, as that is still counted from the start.
TEST(GifTiming, AFrameWithoutPixelsLeavesTheOneBeforeLongerAndLongPausesAreCapped) {
  const auto images =
      gifRun({{8, 8}, {0, 8}, {8, 8}, {6, 6}}, {0, 200, 500, 500 + 700000}, 500 + 700100, false);
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].delay, 50) << "shown until the next image's terminator";
  EXPECT_EQ(images[1].delay, 65535) << "the longest delay a GIF can hold";
  EXPECT_EQ(images[2].width, 6);
  EXPECT_EQ(images[2].delay, 10);
}

}  // namespace
