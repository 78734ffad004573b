#include "pictures/gif_writer.h"

#include <gif_lib.h>

#include "protocol/frame_store.h"
#include "protocol/palette.h"

namespace {

// The application extension that makes readers loop: "NETSCAPE2.0", then sub-block 1 with a
// loop count of 0 (for ever).
void putLoopExtension(GifFileType* gif, bool& failed) {
  static const unsigned char kName[] = "NETSCAPE2.0";
  static const unsigned char kLoopForEver[] = {1, 0, 0};
  failed |= EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_OK;
  failed |= EGifPutExtensionBlock(gif, 11, kName) != GIF_OK;
  failed |= EGifPutExtensionBlock(gif, sizeof kLoopForEver, kLoopForEver) != GIF_OK;
  failed |= EGifPutExtensionTrailer(gif) != GIF_OK;
}

}  // namespace

int GifWriter::write(GifFileType* gif, const unsigned char* bytes, int count) {
  auto& sink = static_cast<GifWriter*>(gif->UserData)->sink_;
  putBytes(sink, bytes, static_cast<std::size_t>(count));
  return sink.failed ? 0 : count;
}

GifWriter::GifWriter(ByteSink& sink) : sink_(sink) {
  int error = 0;
  gif_ = EGifOpen(this, write, &error);
  if (gif_ == nullptr) {
    failed_ = true;
    return;
  }
  EGifSetGifVersion(gif_, true);  // GIF89a: graphics control and application extensions
  ColorMapObject* colours = GifMakeMapObject(256, nullptr);
  if (colours == nullptr) {
    failed_ = true;
    return;
  }
  for (int i = 0; i < 256; ++i) {
    colours->Colors[i].Red = static_cast<GifByteType>(Palette[i] >> 16);
    colours->Colors[i].Green = static_cast<GifByteType>(Palette[i] >> 8);
    colours->Colors[i].Blue = static_cast<GifByteType>(Palette[i]);
  }
  // Background index 0: black, as the viewer's window is before its first frame.
  failed_ |= EGifPutScreenDesc(gif_, kScreenWidth, kScreenHeight, 8, 0, colours) != GIF_OK;
  GifFreeMapObject(colours);
  if (!failed_) putLoopExtension(gif_, failed_);
}

GifWriter::~GifWriter() {
  if (gif_ != nullptr) finish();
}

void GifWriter::putFrame(const FrameStore& frame, std::uint16_t delay) {
  if (failed_ || frame.width == 0 || frame.height == 0) return;
  GraphicsControlBlock control;
  control.DisposalMode = DISPOSE_DO_NOT;
  control.UserInputFlag = false;
  control.DelayTime = delay;
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType extension[4];
  const std::size_t length = EGifGCBToExtension(&control, extension);
  failed_ |=
      EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) != GIF_OK;
  failed_ |= EGifPutImageDesc(gif_, 0, 0, frame.width, frame.height, false, nullptr) != GIF_OK;
  // Row by row through a copy: giflib masks the pixels of the line it is given in place.
  GifPixelType row[kScreenWidth];
  for (std::uint32_t y = 0; y < frame.height && !failed_; ++y) {
    const std::uint8_t* cells = frame.indices + y * frame.width;
    for (std::uint32_t x = 0; x < frame.width; ++x) row[x] = cells[x];
    failed_ |= EGifPutLine(gif_, row, frame.width) != GIF_OK;
  }
}

bool GifWriter::finish() {
  if (gif_ == nullptr) return false;
  int error = 0;
  // Writes the trailer and frees giflib's state whatever happens.
  failed_ |= EGifCloseFile(gif_, &error) != GIF_OK;
  gif_ = nullptr;
  return !failed_ && !sink_.failed;
}
