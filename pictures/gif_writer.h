// An animated GIF written frame by frame as frames come (giflib): a 320 x 240 logical screen with
// the device's 256 colours as its global colour table, shown in a loop for ever. Each image is a
// frame's palette indices as they are, at the top left, left in place for the next ("do not
// dispose"), so the GIF shows what the viewer's window shows. Nothing is kept between frames.
#pragma once

#include <cstdint>

#include "files/byte_sink.h"

struct FrameStore;
struct GifFileType;

class GifWriter {
 public:
  // Puts the header, the logical screen and the loop extension into sink.
  explicit GifWriter(ByteSink& sink);
  // Ends the GIF (the trailer) unless finish has.
  ~GifWriter();
  GifWriter(const GifWriter&) = delete;
  GifWriter& operator=(const GifWriter&) = delete;

  // One image: the frame's width x height cells at the top left, shown for delay centiseconds.
  // A frame without pixels puts nothing. The first image should cover the whole screen (a
  // 320 x 240 frame), so that every reader starts from the same picture.
  void putFrame(const FrameStore& frame, std::uint16_t delay);
  // The trailer. True when every byte has reached the sink.
  bool finish();
  // Whether giflib or the sink has failed; nothing more is written then.
  bool failed() const { return failed_ || sink_.failed; }

 private:
  static int write(GifFileType* gif, const unsigned char* bytes, int count);

  ByteSink& sink_;
  GifFileType* gif_ = nullptr;
  bool failed_ = false;
};
